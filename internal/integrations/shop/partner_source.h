#pragma once

// The partner integration as the pharmacy's shop order source: status lists
// from the order cache, a single order from the platform, and the status
// write-back, in which a change of one order is marked pending in every
// cached copy, written, re-read from the platform and, once the re-read
// shows it, put in place of the marked copies, all while the pharmacy's
// mutation gate is held.

#include <string_view>
#include <vector>

#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/orders/status.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/sources.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

class OrderCache;
class PartnerClient;

// Safe for concurrent use. Holds the client and the cache it is built over,
// which outlive it (NewPartner builds the three together).
class PartnerOrderSource final : public OrderSource,
                                 public domain::orders::Writer,
                                 public domain::orders::OrderStatusMutationCoordinator {
 public:
  PartnerOrderSource(PartnerClient& client, OrderCache& cache) : client_(client), cache_(cache) {}
  PartnerOrderSource(const PartnerOrderSource&) = delete;
  PartnerOrderSource& operator=(const PartnerOrderSource&) = delete;

  // One order read from the platform; nothing is cached.
  errs::Result<shop::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                  std::string_view number) override;
  // The cached rows of a status in the list form; never reads the platform.
  errs::Result<std::vector<shop::Order>> OrdersByStatus(const ctx::Context& c,
                                                        const tenant::ID& pharmacy,
                                                        domain::orders::Status status,
                                                        const ListQuery& query) override;

  // Writes the order's status through the partner API as one change of the
  // write-back. A target the partner API cannot write is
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

 private:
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

  PartnerClient& client_;
  OrderCache& cache_;
};

}  // namespace kalvento::integrations::shop
