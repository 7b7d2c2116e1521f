#pragma once

// The client of the shop platform's partner API for one pharmacy: it holds
// the pharmacy's base URL and API key, builds and sends every partner
// request, keeps the request-rate ledger informed of every request and
// answer, unwraps the platform's answer envelope and turns every failure into
// a fault. Requests are never retried here; bulk runs pace themselves through
// the ledger.
//
// The key goes out only over https, only through the given round tripper,
// and never after a redirect: a 3xx answer is a failure and its Location is
// never contacted.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/catalog.h"
#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/orders/status.h"
#include "internal/integrations/carrier/partner.h"
#include "internal/integrations/shop/caches.h"
#include "internal/integrations/shop/filtered.h"
#include "internal/integrations/shop/gate.h"
#include "internal/integrations/shop/office_refresh.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/patch.h"
#include "internal/integrations/shop/refresh.h"
#include "internal/integrations/shop/reuse.h"
#include "internal/integrations/shop/shoprate/ledger.h"
#include "internal/integrations/shop/sources.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/singleflight/singleflight.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::jsonx {
class Writer;
}

namespace kalvento::integrations::shop {

class OrderRefreshBudget;
namespace partneranswer {
struct ListPage;
}

// The most bytes of an answer body that are read, and of the rest that is
// read and thrown away before the connection is let go.
inline constexpr std::size_t kMaxAnswerBytes = 4 << 20;
// The time a request may take on the default transport.
inline constexpr std::chrono::seconds kDefaultRequestTimeout{15};
// The order-list cache window when none is given.
inline constexpr std::chrono::seconds kDefaultListWindow{120};
inline constexpr std::string_view kDefaultCatalogPath = "/partner/catalog";

// The pharmacy's partner API key. Its text, debug, log and JSON forms are
// "[redacted]"; only the request header carries the bytes.
class APIKey {
 public:
  APIKey() = default;
  explicit APIKey(std::string_view bytes) : bytes_(bytes) {}
  std::string_view Bytes() const { return bytes_.view(); }
  bool IsZero() const { return bytes_.empty(); }
  std::string String() const { return std::string(ossl::SecretBytes::kRedacted); }
  friend std::ostream& operator<<(std::ostream& os, const APIKey&) {
    return os << ossl::SecretBytes::kRedacted;
  }

 private:
  ossl::SecretBytes bytes_;
};
void JsonWrite(jsonx::Writer& w, const APIKey& key);

// The partner API version. One version is known, the zero value, "1.11";
// every capability holds for it and no behaviour depends on it.
class PartnerVersion {
 public:
  constexpr PartnerVersion() = default;
  constexpr explicit PartnerVersion(std::uint8_t value) : value_(value) {}
  constexpr std::uint8_t value() const { return value_; }
  std::string String() const { return "1.11"; }
  constexpr bool WritesEveryStatus() const { return true; }
  constexpr bool PublishesATransitionMatrix() const { return true; }
  constexpr bool CarriesDeliveryAddress() const { return true; }
  constexpr bool SellsPostage() const { return true; }
  constexpr bool DocumentsTheCatalogPath() const { return true; }
  constexpr bool SupportsExtendedReads() const { return true; }
  friend constexpr bool operator==(PartnerVersion, PartnerVersion) = default;

 private:
  std::uint8_t value_ = 0;
};

// Waits the duration or ends early with the context's error.
using WaitFunc = std::function<errs::Result<void>(const ctx::Context&, std::chrono::nanoseconds)>;
// Whether the pharmacy is in test mode: its writes are then acknowledged
// without being sent.
using RehearsingFunc = std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)>;

// The default wait: 0 or less returns at once with the context's error
// (none while it lives); otherwise until the duration passed or the context
// ended.
errs::Result<void> WaitFor(const ctx::Context& c, std::chrono::nanoseconds d);

// The data member of an answer envelope (null when the platform sent null);
// a body that is no JSON object with a data member is
// partner.unexpected_response.
errs::Result<jsonx::Value> ReadEnvelope(std::string_view body);

// The fault of an answer status outside 200..299, without a cause.
apperr::Error FaultFor(int status);

// The transition rule of status writes: partner.transition_refused with the
// cause kErrTransitionRefused for a change the platform does not permit.
errs::Result<void> RefusePartnerTransition(PartnerVersion version, domain::orders::Status from,
                                           domain::orders::Status to);

// A failure that certainly happened before any shipment request left the
// system; its text is the cause's and it unwraps to the cause.
class NotSentRefusal final : public errs::Node, public carrier::UnsentRefusal {
 public:
  explicit NotSentRefusal(errs::Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  std::span<const errs::Error> Causes() const override { return {&cause_, 1}; }
  bool ShipmentNotSent() const override { return true; }

 private:
  errs::Error cause_;
};
errs::Error MakeNotSentRefusal(errs::Error cause);

// One answer of the batch read: the order, or none when the platform does
// not know the number.
struct BatchOrder {
  std::string order_number{};
  std::optional<Order> order{};
  friend bool operator==(const BatchOrder&, const BatchOrder&) = default;
};
inline constexpr std::size_t kMaxBatchOrders = 50;
inline constexpr std::size_t kMaxBatchNumberChars = 80;

struct PartnerPharmacy {
  std::int64_t id = 0;
  std::string name{};
  std::string official_name{};
  std::string owner{};
  std::string street{};
  std::string street_add{};
  std::string postal_code{};
  std::string city{};
  std::string domain{};  // the host name of the pharmacy's shop instance
  std::string email{};
  std::string phone_number{};
  std::string logo_url{};
  friend bool operator==(const PartnerPharmacy&, const PartnerPharmacy&) = default;
};

struct PartnerPrescriptionQuery {
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  std::string internal_order_id{};
  std::string status{};           // empty or a prescription status word
  clock::Instant created_from{};  // zero: unbounded
  clock::Instant created_to{};
};
inline constexpr std::int64_t kMaxPrescriptionPageSize = 50;

struct PartnerPrescription {
  std::string internal_order_id{};
  std::int64_t pharmacy_id = 0;
  std::string status{};
  std::int64_t prepaid = 0;
  clock::Instant created_at{};
  friend bool operator==(const PartnerPrescription&, const PartnerPrescription&) = default;
};

struct PartnerPrescriptionPage {
  std::vector<PartnerPrescription> prescriptions{};
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  std::int64_t page_count = 0;
  std::int64_t total = 0;
};

struct Probe {
  std::int64_t count = 0;
  bool count_known = false;
  friend bool operator==(const Probe&, const Probe&) = default;
};

// The pharmacy whose shop instance the URL names: exactly one pharmacy's
// domain must equal its host, without regard to case or one trailing dot.
errs::Result<PartnerPharmacy> SelectPartnerPharmacy(const std::vector<PartnerPharmacy>& pharmacies,
                                                    std::string_view instance_url);

struct PartnerOptions {
  tenant::ID pharmacy{};
  std::string base_url{};
  ossl::SecretBytes api_key{};  // surrounding blanks are dropped
  PartnerVersion version{};
  RehearsingFunc rehearsing{};     // may be empty
  std::string catalog_path{};      // empty: kDefaultCatalogPath
  clock::NowFunc now{};            // required
  clock::NowFunc refresh_clock{};  // empty: the system clock
  // Empty: transport::Transport with the system resolver and roots, public
  // addresses only, kDefaultRequestTimeout per request.
  std::shared_ptr<const httpx::RoundTripper> http{};
  WaitFunc pace{};                          // empty: WaitFor
  std::chrono::nanoseconds list_window{0};  // 0 or less: kDefaultListWindow
  // The pharmacy's persisted order caches; empty: memory only.
  std::shared_ptr<OrderSnapshotStore> snapshots{};
  // How far back refresh passes list the finished orders.
  OrderHistoryWindow history{};
};

class Partner;
// Checks the pharmacy (its fault unchanged), then the key (blank:
// partner.not_configured), the clock (missing: internal.error) and the base
// URL (not https, user info, no host or unparsable: partner.not_configured).
errs::Result<std::shared_ptr<Partner>> NewPartner(PartnerOptions options);

// Shared by every task of the pharmacy; safe for concurrent use.
class Partner final : public domain::orders::Canceller,
                      public domain::orders::Writer,
                      public domain::orders::OrderMutationCoordinator,
                      public domain::orders::OrderStatusMutationCoordinator,
                      public domain::orders::OrderInvalidator,
                      public OrderSource,
                      public OrderSnapshotSource,
                      public CachedReads,
                      public CachedReadRefresher,
                      public FullArchiveRefresher,
                      public LocalOrderDetails,
                      public carrier::ShipmentEndpoint,
                      public CatalogueSource,
                      public OrderObservationRefresh,
                      public OrderCoverageReader,
                      public ReservationContinuation,
                      public ReservationProgressReader,
                      public domain::orders::OfficeReader,
                      public domain::orders::OfficeRefresher,
                      public CompleteOfficeRefresh,
                      public OfficeObservationRefresh {
 public:
  const tenant::ID& owner() const { return owner_; }
  const urlx::URL& base() const { return base_; }
  const std::string& catalog_path() const { return catalog_; }
  PartnerVersion version() const { return version_; }
  std::chrono::nanoseconds list_window() const { return list_window_; }
  OrderHistoryWindow history() const { return history_; }
  const clock::NowFunc& now() const { return now_; }
  const clock::NowFunc& refresh_clock() const { return refresh_clock_; }
  const WaitFunc& pace() const { return pace_; }
  shoprate::Ledger& rate() const { return *rate_; }
  // Never shows the key.
  std::string String() const;
  friend std::ostream& operator<<(std::ostream& os, const Partner& p) { return os << p.String(); }

  // One request to the path (escaped; relative to the base URL) with the
  // key and the JSON headers. Query parameters replace the base URL's query.
  errs::Result<httpx::ClientRequest> Request(std::string_view method, std::string_view path,
                                             const urlx::Values* query,
                                             std::optional<std::string> body) const;
  // One partner request with envelope handling; `data` (when given) takes
  // the envelope's data member unless that is null.
  errs::Result<void> Call(const ctx::Context& c, std::string_view method, std::string_view path,
                          const urlx::Values* query, const jsonx::Value* body,
                          jsonx::Value* data) const;

  // Up to 50 orders by number, in the requested order.
  errs::Result<std::vector<BatchOrder>> OrderBatch(const ctx::Context& c,
                                                   const tenant::ID& pharmacy,
                                                   const std::vector<std::string>& numbers) const;
  // Whether the platform updated the order.
  errs::Result<bool> WriteReservationStatus(const ctx::Context& c, std::string_view number,
                                            domain::orders::Status status) const;
  errs::Result<void> CancelOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const domain::orders::CancelTarget& target,
                                 const domain::orders::CancelOptions& options) override;
  errs::Result<carrier::ShipmentAnswer> CreateShipment(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       std::string_view order,
                                                       std::string_view body) override;

  errs::Result<std::vector<domain::inventory::CatalogProduct>> Products(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<std::vector<PartnerPharmacy>> Pharmacies(const ctx::Context& c,
                                                        const tenant::ID& pharmacy) const;
  errs::Result<PartnerPrescriptionPage> Prescriptions(const ctx::Context& c,
                                                      const tenant::ID& pharmacy,
                                                      const PartnerPrescriptionQuery& query) const;
  // A cheap count of the pharmacy's orders; an unusable count is unknown.
  errs::Result<shop::Probe> Probe(const ctx::Context& c, const tenant::ID& pharmacy) const;
  // A key passes only when it can read both orders and prescriptions.
  errs::Result<void> CheckReadAccess(const ctx::Context& c, const tenant::ID& pharmacy) const;

  // Changes the pharmacy's orders by other means as an interactive operation
  // of the gate: the order caches are dropped first, so that whatever the
  // work changes is read afresh; a failed drop runs no work
  // (internal.error). The work's error comes back unchanged.
  errs::Result<void> MutateOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                  const domain::orders::Work& work) override;
  // Drops the pharmacy's order caches under the gate (MutateOrders with
  // nothing to do): a running background refresh is cancelled.
  errs::Result<void> InvalidateOrders(const ctx::Context& c, const tenant::ID& pharmacy) override;

  // Writes the order's status through the partner API as one change of the
  // write-back below. A target the partner API cannot write is
  // order.status_not_settable before anything is sent; in test mode nothing
  // is sent or marked and the answer is updated and simulated. The partner
  // API sends no customer mail: the mail fields are not used.
  errs::Result<domain::orders::StatusResult> SetStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      domain::orders::Status target, const domain::orders::WriteOptions& options) override;
  // The same write as a shop order source's: the number is parsed first
  // (its fault returned), the outcome says whether it was only rehearsed.
  errs::Result<StatusOutcome> SetStatus(const ctx::Context& c, const tenant::ID& pharmacy,
                                        std::string_view number, const StatusWrite& write) override;
  // Runs a status write made by other means (the pharmacy dashboard) as the
  // same change: marked, written, confirmed by a partner re-read. A write
  // that reports success without the target status is decided by the
  // re-read; one that reports simulated takes its mark out unread.
  errs::Result<domain::orders::StatusResult> MutateOrderStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      domain::orders::Status from, domain::orders::Status to,
      const domain::orders::StatusWork& write) override;

  // What a single-order change achieved besides its error: confirmed when a
  // re-read showed the target status, pending when the write was attempted
  // and the caches may still hold the order's mark.
  struct OneOrderChange {
    bool confirmed = false;
    // The platform showed the target before anything was written: an
    // earlier change of the order finished while this one waited.
    bool unchanged = false;
    bool pending = false;
    errs::Error err{};
  };
  // The road of one status change, holding the gate's token throughout:
  // mark the order pending in every cached copy and store, write, re-read
  // from the platform, and on a re-read showing request.to put the
  // confirmed order in place of the marked copies. A write failing with an
  // unsent customer mail takes the mark out again unread. With no detail
  // snapshot held or stored nothing is marked and nothing is confirmed.
  OneOrderChange MutateOneOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                std::string_view number, const domain::orders::Work& write,
                                const StatusWrite& request);

  // The patch of one order change, prepared inside a gated operation: every
  // cached list (stored together with the detail snapshot, else
  // data.snapshot_cold) and the detail snapshot, with every copy of the
  // order marked pending for the target. The order must be listed exactly
  // once (or, when absence is allowed, not at all; else
  // order.source_mismatch); a copy already marked is resource.conflict.
  // With no detail snapshot held or stored: no patch, no failure. The
  // previous order is the marked listed row, or only its number.
  struct PreparedChange {
    std::optional<OrderStatusPatch> patch{};
    shop::Order previous{};
  };
  errs::Result<PreparedChange> PrepareOrderObservation(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       std::string_view number,
                                                       bool absence_allowed,
                                                       domain::orders::Status target);
  // Stores the patch for the current generations and tells the snapshot
  // store's change observer (when it has that face) about the order: a
  // settled order before the store, whose refusal stores nothing; a pending
  // order after it, whose refusal takes the mark out and stores again.
  errs::Result<void> SaveOrderChange(const ctx::Context& c, const tenant::ID& pharmacy,
                                     OrderStatusPatch& patch, const shop::Order& order);

  // The cached rows of a status in the list form (no lines, no delivery
  // address); data.snapshot_cold when neither memory nor store holds it.
  // Never reads the platform.
  errs::Result<std::vector<shop::Order>> OrdersByStatus(const ctx::Context& c,
                                                        const tenant::ID& pharmacy,
                                                        domain::orders::Status status,
                                                        const ListQuery& query) override;
  // Every cached row with its lines, grouped by status; data.snapshot_cold
  // when any status is cold.
  errs::Result<std::vector<shop::Order>> OrderSnapshots(const ctx::Context& c,
                                                        const tenant::ID& pharmacy) override;
  // One order read from the platform; nothing is cached.
  errs::Result<shop::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                  std::string_view number) override;

  // The order lists' window, against which the next refresh is scheduled.
  std::chrono::nanoseconds CacheWindow() const override;
  // The read times of the twelve status lists followed by that of the
  // complete detail snapshot when one is held; none at all while any list is
  // neither held nor stored.
  errs::Result<std::vector<clock::Instant>> FetchTimes(const ctx::Context& c,
                                                       const tenant::ID& pharmacy) override;

  // One order from the held details, queue or lists, never from the
  // platform: resource.conflict while its status change is on its way,
  // data.snapshot_cold when nothing holds it in detail.
  errs::Result<shop::Order> LocalOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                       std::string_view number) override;
  // The held reservation set in its order; data.snapshot_cold unless it is
  // proven complete and no cached order awaits a status change.
  errs::Result<std::vector<shop::Order>> LocalReservationOrders(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  // Writes the lists and the detail snapshot into memory and the store, for
  // generations taken before the lists were read.
  errs::Result<void> StoreOrderCaches(const ctx::Context& c, const tenant::ID& pharmacy,
                                      std::uint64_t list_generation,
                                      std::uint64_t detail_generation,
                                      const OrderListings& listings,
                                      const OrderDetailSnapshot& snapshot);

  // The steps of a refresh pass that read order details; each runs in the
  // pass's task under its budget and changes only the pass's own listings.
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
  // The numbers of orders changed since the time, up to six pages of 50.
  // Fails only with the context's error; a budget refusal, a platform
  // failure, a record without a number or a seventh page make it incomplete.
  errs::Result<ChangeCrawl> CrawlChanges(const ctx::Context& c, clock::Instant since,
                                         OrderRefreshBudget& budget);
  // Attaches reusable held details to the candidates' listing rows and reads
  // up to 40 of the missing ones while the budget allows, so that a salvaged
  // queue keeps them. Reports no failures.
  ReservationReads AdvanceReservationReads(const ctx::Context& c, const tenant::ID& pharmacy,
                                           OrderListings& listings,
                                           const std::vector<DetailCandidate>& candidates,
                                           const DetailReuse& plan, OrderRefreshBudget& budget);
  // The rows of the held stock-reserving lists and reservation queue (queue
  // rows win) whose lines were read at most 24 hours before now.
  ReusableRows ReusableReservationRows(const ctx::Context& c, const tenant::ID& pharmacy,
                                       clock::Instant now);

  // Puts an order that the caller read by other means (the pharmacy
  // dashboard) into the caches as an interactive operation of the gate. A
  // marked order is resource.conflict and read is not called; an
  // observation of another number, of no known status, itself marked or of
  // another shop order than the cached one is order.source_mismatch; an
  // order whose status list is not cached is data.snapshot_cold. With the
  // details cold only the change observer hears of it.
  errs::Result<void> RefreshOrderFrom(const ctx::Context& c, const tenant::ID& pharmacy,
                                      std::string_view number,
                                      const OrderObservationRead& read) override;
  // Re-reads up to four marked orders, those read longest ago first, and
  // settles each mark that the platform shows settled: another status than
  // the marked row's, or the status the change wrote. Every re-read row gets
  // a new read time, so marks are taken in turn. A failed or foreign re-read
  // skips its row; a cache or store failure is internal.error.
  errs::Result<void> ReconcilePendingOrderChanges(const ctx::Context& c,
                                                  const tenant::ID& pharmacy);
  // Stores freshly read lists and details for the caller's generations,
  // carrying the marks of the cached lists over: a fresh row read in detail
  // in another status settles its mark (the change observer hears of it
  // before the store), any other fresh copy takes the mark, a missing or
  // foreign one is replaced by the cached marked row. Changes the caller's
  // data in place.
  errs::Result<void> ReplaceOrderCaches(const ctx::Context& c, const tenant::ID& pharmacy,
                                        std::uint64_t list_generation,
                                        std::uint64_t detail_generation, OrderListings& listings,
                                        OrderDetailSnapshot& details);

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
  // How much of the held reservation queue is read; none without a queue.
  errs::Result<std::optional<ReservationProgress>> ReservationProgressOf(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

  // Filtered order queries. Every matching order in the platform's order,
  // or a failure: a page that breaks its paging promises is
  // partner.unexpected_response, an order without number, seen twice or not
  // matching the filter is order.source_mismatch, and so is a query needing
  // more than 60 pages. The first form runs under a budget of its own; the
  // second spends the caller's, which may serve further requests.
  errs::Result<std::vector<shop::Order>> FilteredOrders(const ctx::Context& c,
                                                        const tenant::ID& pharmacy,
                                                        const PartnerOrderFilter& filter);
  errs::Result<std::vector<shop::Order>> FilteredOrders(const ctx::Context& c,
                                                        OrderRefreshBudget& budget,
                                                        const PartnerOrderFilter& filter);

  // The office, read live from the platform on every call: the open orders
  // of one status (1 to 12) or of every office status, each listed order
  // read in full by batch and checked against its listing row, all under
  // one office budget. Complete and canceled orders are never read. Any
  // broken promise fails the whole read; nothing of it is returned.
  errs::Result<std::vector<shop::Order>> ReadPartnerOffice(const ctx::Context& c,
                                                           const tenant::ID& pharmacy,
                                                           domain::orders::Status status);
  // The full records of the listed orders, in their order, read in batches
  // of up to 50 under the budget; a missing record or one that differs from
  // its listing row is order.source_mismatch. Each carries the time it was
  // accepted as its lines' read time.
  errs::Result<std::vector<shop::Order>> DetailsForListedOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, const std::vector<shop::Order>& listed,
      OrderRefreshBudget& budget);
  // The filtered inbox at the instant; a filter on one status reads only
  // that status, and one on complete or canceled reads nothing.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant now,
      const domain::orders::OfficeFilter& filter) override;
  // Every office row, unfiltered. Under the marker of this partner's own
  // complete office refresh for the pharmacy, the full records read are
  // handed to that refresh. The time is not used.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeSnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at);
  // The partner keeps no office rows: only the pharmacy is checked.
  errs::Result<void> InvalidateOffice(const ctx::Context& c, const tenant::ID& pharmacy) override;

  // Office refreshes, each an interactive operation of the gate. The
  // complete one hands the fetch a context carrying its marker: when the
  // fetch read this partner's office through it, the full records replace
  // the caches as a proven reservation set; otherwise, and always for the
  // observation refresh, the rows are merged as observations.
  OfficeRefreshResult RefreshCompleteOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                                  const OfficeFetch& fetch) override;
  OfficeRefreshResult RefreshOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                          const OfficeFetch& fetch) override;
  // Replaces every listing and the detail snapshot with the marker's full
  // records, which the rows must show one for one (order.source_mismatch
  // otherwise); cached complete and canceled orders outside the office stay.
  // A cache read or store failure is internal.error.
  errs::Result<void> PublishCompleteOffice(const ctx::Context& c, const tenant::ID& pharmacy,
                                           const CompleteOfficeRead& marker,
                                           const std::vector<domain::orders::OfficeRow>& rows);
  // Merges the rows into the cached listings and detail snapshot; the
  // stock-reserving orders become the snapshot's reservation queue, whose
  // details are read later. A contradiction between cached copies and rows
  // is internal.error (kErrSnapshotInvalid); a store failure comes back
  // unchanged.
  errs::Result<void> PublishOfficeObservations(const ctx::Context& c, const tenant::ID& pharmacy,
                                               const std::vector<domain::orders::OfficeRow>& rows);

  // The gate every order operation of the pharmacy passes.
  OrderMutationGate& gate() const { return gate_; }
  ListCache& lists() const { return *lists_; }
  DetailCache& details() const { return *details_; }

 private:
  friend errs::Result<std::shared_ptr<Partner>> NewPartner(PartnerOptions options);
  // Lets tests see callers waiting on a running pass.
  friend struct PartnerProbe;
  Partner() = default;

  // The steps of a refresh pass.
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
  errs::Result<partneranswer::ListPage> OrdersPage(const ctx::Context& c,
                                                   domain::orders::Status status, std::int64_t page,
                                                   clock::Instant since) const;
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

  // One exchange: the answer's status and head, and its body up to
  // kMaxAnswerBytes (the rest read and thrown away, up to as much again);
  // `read_error` tells a body that could not be read. Sending failures are
  // the caller's context error or partner.unreachable.
  struct Answer {
    int status = 0;
    httpx::Header header{};
    std::string body{};
    errs::Error read_error{};
  };
  errs::Result<Answer> Exchange(const ctx::Context& c, httpx::ClientRequest request) const;
  // One page of the orders changed since the time, of every status.
  errs::Result<partneranswer::ListPage> ChangesPage(const ctx::Context& c, std::int64_t page,
                                                    clock::Instant since) const;

  tenant::ID owner_;
  urlx::URL base_;
  APIKey key_;
  std::string catalog_;
  PartnerVersion version_;
  RehearsingFunc rehearsing_;
  std::shared_ptr<const httpx::RoundTripper> http_;
  std::chrono::nanoseconds timeout_{0};  // 0: the round tripper's own
  clock::NowFunc now_;
  WaitFunc pace_;
  clock::NowFunc refresh_clock_;
  std::chrono::nanoseconds list_window_{0};
  std::unique_ptr<shoprate::Ledger> rate_;
  mutable OrderMutationGate gate_;
  std::unique_ptr<ListCache> lists_;
  std::unique_ptr<DetailCache> details_;
  // The store under both caches; looked at for its change-observer face.
  std::shared_ptr<OrderSnapshotStore> snapshots_;
  OrderHistoryWindow history_;
  // One refresh pass or reservation continuation at a time, keyed by the
  // pharmacy.
  singleflight::Group<std::string, OrderRefreshOutcome> refresh_;
  mutable sync::Mutex coverage_mu_;
  std::optional<OrderRefreshReport> coverage_ KV_GUARDED_BY(coverage_mu_);
};

}  // namespace kalvento::integrations::shop
