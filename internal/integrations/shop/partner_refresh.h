#pragma once

// The refresh passes of one pharmacy's partner integration: a pass settles
// the pending marks, lists every status under one run budget, reads or
// reuses the details of the reservation set and replaces both order caches
// in one step; a pass that cannot prove the reservation set salvages its
// lists into a reservation queue, which the continuation reads on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/integrations/shop/caches.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/refresh.h"
#include "internal/integrations/shop/reuse.h"
#include "internal/integrations/shop/sources.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/singleflight/singleflight.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shop {

class OrderCache;
class OrderRefreshBudget;
class PartnerClient;

// Safe for concurrent use. Holds the client and the cache it is built over,
// which outlive it (NewPartner builds the three together).
class PartnerRefresh final : public CachedReadRefresher,
                             public FullArchiveRefresher,
                             public OrderCoverageReader,
                             public ReservationContinuation {
 public:
  PartnerRefresh(PartnerClient& client, OrderCache& cache, OrderHistoryWindow history)
      : client_(client), cache_(cache), history_(history) {}
  PartnerRefresh(const PartnerRefresh&) = delete;
  PartnerRefresh& operator=(const PartnerRefresh&) = delete;

  // How far back refresh passes list the finished orders.
  OrderHistoryWindow history() const { return history_; }

  // One refresh pass of the cached order reads over the configured history
  // window. Callers arriving while a pass or a reservation continuation of
  // the pharmacy runs share its outcome; the pass yields to interactive
  // order changes.
  errs::Result<void> RefreshCachedReads(const ctx::Context& c, const tenant::ID& pharmacy) override;
  OrderRefreshOutcome RefreshOrders(const ctx::Context& c, const tenant::ID& pharmacy);
  OrderRefreshOutcome RefreshOrdersWithin(const ctx::Context& c, const tenant::ID& pharmacy,
                                          OrderHistoryWindow window) override;
  // A copy of the report of the last pass that listed anything; none for
  // another pharmacy or before such a pass.
  std::optional<OrderRefreshReport> LastOrderCoverage(const tenant::ID& pharmacy) const override;
  // Reads up to 40 more rows of a salvaged reservation queue in detail,
  // storing after each, and turns a queue read in full into a complete
  // reservation set. Shares its run with the refresh pass.
  errs::Result<void> ContinueReservations(const ctx::Context& c,
                                          const tenant::ID& pharmacy) override;

  // Re-reads up to four marked orders, those read longest ago first, and
  // settles each mark that the platform shows settled: another status than
  // the marked row's, or the status the change wrote. Every re-read row gets
  // a new read time, so marks are taken in turn. A failed or foreign re-read
  // skips its row; a cache or store failure is internal.error.
  errs::Result<void> ReconcilePendingOrderChanges(const ctx::Context& c,
                                                  const tenant::ID& pharmacy);

  // The steps of a pass that read order details; each runs in the pass's
  // task under its budget and changes only the pass's own listings.
  //
  // The detail snapshot of freshly read listings: held details the plan
  // proves current are reused, the rest of the reservation set is read, then
  // optional extras (newest first) while the budget has room.
  // data.reservations_incomplete when the set needs more than 40 reads or
  // more than the budget affords, after reading what it can into the
  // listings; inventory.unavailable for a reservation row without a
  // canonical number, an order the shop no longer knows or a detail in
  // another status than its list.
  errs::Result<OrderDetailSnapshot> LoadDetailSnapshot(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       OrderListings& listings,
                                                       clock::Instant fetched_at,
                                                       OrderRefreshBudget& budget,
                                                       const DetailReuse& reuse, bool optional);
  // Proves which held reservation rows are still current by crawling the
  // orders changed since the earliest of them was read or proven. Fails only
  // for another pharmacy (tenant.unknown) or with the context's error; an
  // incomplete crawl leaves the plan unusable.
  errs::Result<DetailReuse> PlanDetailReuse(const ctx::Context& c, const tenant::ID& pharmacy,
                                            clock::Instant now, OrderRefreshBudget& budget);
  // Attaches reusable held details to the candidates' listing rows and reads
  // up to 40 of the missing ones while the budget allows, so that a salvaged
  // queue keeps them. Reports no failures.
  ReservationReads AdvanceReservationReads(const ctx::Context& c, const tenant::ID& pharmacy,
                                           OrderListings& listings,
                                           const std::vector<DetailCandidate>& candidates,
                                           const DetailReuse& plan, OrderRefreshBudget& budget);

 private:
  // Lets tests see callers waiting on a running pass.
  friend struct PartnerProbe;

  OrderRefreshOutcome RefreshPass(const ctx::Context& c, const tenant::ID& pharmacy,
                                  OrderHistoryWindow window);
  // The listing of one status: its rows and whether pages were left unread.
  struct StatusListing {
    std::vector<shop::Order> rows{};
    bool truncated = false;
  };
  errs::Result<StatusListing> CrawlStatus(const ctx::Context& c, domain::orders::Status status,
                                          OrderHistoryWindow window, OrderRefreshBudget& budget,
                                          bool claim_held) const;
  // The generations a pass took before it read anything.
  struct Generations {
    std::uint64_t lists = 0;
    std::uint64_t details = 0;
  };
  // Ends a pass that cannot prove the reservation set by salvaging what it
  // listed.
  OrderRefreshOutcome WithoutItsClaim(const ctx::Context& c, const tenant::ID& pharmacy,
                                      Generations generations, OrderListings& listings,
                                      clock::Instant now, OrderRefreshReport report,
                                      errs::Error failure);
  struct Salvage {
    bool salvaged = false;
    errs::Error err{};
  };
  Salvage SalvageListings(const ctx::Context& c, const tenant::ID& pharmacy,
                          Generations generations, OrderListings& listings, clock::Instant now,
                          const std::vector<OrderCoverage>& coverage);
  errs::Result<void> ContinueReservationDetails(const ctx::Context& c, const tenant::ID& pharmacy);
  void RememberCoverage(const OrderRefreshReport& report);

  PartnerClient& client_;
  OrderCache& cache_;
  const OrderHistoryWindow history_;
  // One refresh pass or reservation continuation at a time, keyed by the
  // pharmacy.
  singleflight::Group<std::string, OrderRefreshOutcome> refresh_;
  mutable sync::Mutex coverage_mu_;
  std::optional<OrderRefreshReport> coverage_ KV_GUARDED_BY(coverage_mu_);
};

}  // namespace kalvento::integrations::shop
