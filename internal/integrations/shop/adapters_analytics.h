#pragma once

// The shop's orders as the order analytics read them: the conversion to the
// analytics order, the newest cached orders for the view of recent orders,
// and the orders of a time range with their lines completed from the
// locally held details.

#include <cstdint>
#include <memory>
#include <vector>

#include "internal/domain/analytics/filler.h"
#include "internal/domain/analytics/report.h"
#include "internal/integrations/shop/sources.h"

namespace kalvento::integrations::shop {

// The orders a range source hands over in batches of a longer history, and
// the failure that ended the batch; both may come together.
struct RangeRows {
  std::vector<Order> orders{};
  errs::Error err{};
};

// Capabilities a range source may offer besides: the next batch of a longer
// history, and the confirmation that the last batch was taken. The adapter
// uses them only where RangeParts names them.
class RangeContinuation {
 public:
  virtual ~RangeContinuation() = default;
  virtual RangeRows ContinueRange(const ctx::Context& c, const tenant::ID& pharmacy) = 0;
};
class RangeAcknowledgement {
 public:
  virtual ~RangeAcknowledgement() = default;
  virtual errs::Result<void> AcknowledgeRange(const ctx::Context& c,
                                              const tenant::ID& pharmacy) = 0;
};

// The analytics order of a shop order; the words are the platform's.
domain::analytics::Order AnalyticsOrderOf(const Order& order);

// The row with the lines of its locally held detail. A cold detail store
// leaves the row as it is; a detail of another order (number, id or creation
// instant differ) is order.source_mismatch.
errs::Result<Order> RangeOrderWithLines(const ctx::Context& c, const tenant::ID& pharmacy,
                                        LocalOrderDetails& details, Order row);

// The newest cached orders of the pharmacy; the source, when there is one,
// outlives the adapter.
class SnapshotAdapter {
 public:
  explicit SnapshotAdapter(OrderSnapshotSource* src) : src_(src) {}

  // Each number once (its first row), newest creation first and orders
  // without a creation instant last, at most limit of them; nothing for a
  // limit of 0 or less; partner.unreachable without cached orders.
  errs::Result<std::vector<domain::analytics::Order>> RecentOrders(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy,
                                                                   std::int64_t limit) const;

 private:
  OrderSnapshotSource* const src_;
};

// A range source and what it offers besides its reads, each named by
// whoever builds the adapter (often the source itself in several fields); a
// capability left null is not offered, whatever else the source implements.
struct RangeParts {
  std::shared_ptr<RangeSource> source{};
  // The locally held details that complete each row's lines; null: the rows
  // keep the lines the source gives.
  std::shared_ptr<LocalOrderDetails> details{};
  // The batches of a longer history and their acknowledgement; null: there
  // is no longer history, no batch and nothing to acknowledge.
  std::shared_ptr<RangeContinuation> continuation{};
  std::shared_ptr<RangeAcknowledgement> acknowledgement{};
};

// The orders created in a range, from any range source; the batches and the
// acknowledgement of a longer history are passed through when they are
// named.
class RangeAdapter final : public domain::analytics::OrderRangeSource,
                           public domain::analytics::ContinuingOrderRange,
                           public domain::analytics::RangeAcknowledger {
 public:
  explicit RangeAdapter(RangeParts parts) : parts_(std::move(parts)) {}

  // Any failure, also of one row's detail, returns no orders at all.
  errs::Result<std::vector<domain::analytics::Order>> OrdersInRange(const ctx::Context& c,
                                                                    const tenant::ID& pharmacy,
                                                                    clock::Instant from,
                                                                    clock::Instant to) override;
  domain::analytics::RangeBatch ContinueRange(const ctx::Context& c,
                                              const tenant::ID& pharmacy) override;
  errs::Result<void> AcknowledgeRange(const ctx::Context& c, const tenant::ID& pharmacy) override;

 private:
  const RangeParts parts_;
};

std::unique_ptr<RangeAdapter> NewRangeAdapter(RangeParts parts);

}  // namespace kalvento::integrations::shop
