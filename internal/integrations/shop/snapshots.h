#pragma once

// The persisted form of a pharmacy's order caches: one list of rows per
// order status and one detail snapshot, replaced together in one step. A
// list that is absent differs from one that is present and empty: every
// snapshot this component writes has its lists present, and a stored one
// without them cannot be trusted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/status.h"
#include "internal/integrations/shop/order.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

// The persisted list of one status.
struct OrderStatusSnapshot {
  domain::orders::Status status{};
  std::optional<std::vector<Order>> orders{};
  // When the set of lists was read; shared by every list of a stored set and
  // by the detail snapshot stored with it.
  clock::Instant fetched_at{};
  friend bool operator==(const OrderStatusSnapshot&, const OrderStatusSnapshot&) = default;
};

// The reservation rows whose details are still being read.
struct ReservationQueueSnapshot {
  // One row per order number; a row whose lines_read_at is set has been
  // read in detail.
  std::optional<std::vector<Order>> orders{};
  clock::Instant fetched_at{};
  // The lists covered every stock-reserving status completely.
  bool total_known = false;
  friend bool operator==(const ReservationQueueSnapshot&,
                         const ReservationQueueSnapshot&) = default;
};

// The detailed orders of one pharmacy and its reservation set.
struct OrderDetailSnapshot {
  std::optional<std::vector<Order>> orders{};
  // The order numbers of the reservation set, in the order they were
  // collected.
  std::optional<std::vector<std::string>> reservation_numbers{};
  clock::Instant fetched_at{};
  // Every order of a stock-reserving status is named in
  // reservation_numbers and held in orders.
  bool reservations_complete = false;
  std::optional<ReservationQueueSnapshot> pending{};
  friend bool operator==(const OrderDetailSnapshot&, const OrderDetailSnapshot&) = default;
};

// Told of every single order change the partner client stores. A settled
// order is shown before its caches are stored, so a refusal keeps it out of
// them; a pending order only after, so a refusal takes its mark back out.
class OrderChangeObserver {
 public:
  virtual ~OrderChangeObserver() = default;
  virtual errs::Result<void> ObserveOrderChange(const ctx::Context& c, const tenant::ID& pharmacy,
                                                const Order& order) = 0;
};

// Persistence of a pharmacy's order caches. Loads answer none when nothing
// (or nothing for that status) is stored; a stored set that cannot be read
// back is a failure, not none. Every store is also the observer of the
// order changes stored through it, so that no store can leave the observer
// out; one with nobody to tell answers success.
class OrderSnapshotStore : public OrderChangeObserver {
 public:
  virtual ~OrderSnapshotStore() = default;
  // Removes the persisted lists and the detail snapshot, both or neither.
  virtual errs::Result<void> DeleteOrderSnapshots(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) = 0;
  virtual errs::Result<std::optional<OrderDetailSnapshot>> LoadOrderDetailSnapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) = 0;
  // The stored list of the status with the time the set was stored with.
  virtual errs::Result<std::optional<OrderStatusSnapshot>> LoadOrderStatusSnapshot(
      const ctx::Context& c, const tenant::ID& pharmacy, domain::orders::Status status) = 0;
  // Replaces lists and details in one atomic step; refuses what
  // CheckOrderSnapshotReplacement refuses.
  virtual errs::Result<void> ReplaceOrderSnapshots(const ctx::Context& c,
                                                   const tenant::ID& pharmacy,
                                                   const std::vector<OrderStatusSnapshot>& lists,
                                                   const OrderDetailSnapshot& details) = 0;
};

inline const errs::Error kErrInvalidReplacement = errs::New("invalid atomic replacement");

// What every store refuses as a replacement (internal.error with
// kErrInvalidReplacement): no lists, an unknown or repeated status, a list
// that is absent or stamped with another time than the details, details
// without a time or without one of their lists, and an incomplete set that
// carries orders or numbers.
errs::Result<void> CheckOrderSnapshotReplacement(const std::vector<OrderStatusSnapshot>& lists,
                                                 const OrderDetailSnapshot& details);

// A non-empty order number equal to itself trimmed of white space.
bool IsCanonicalOrderNumber(std::string_view number);
// One of the twelve known statuses that reserves stock.
bool IsStockReserving(domain::orders::Status status);

// kErrDetailSnapshotInvalid when the snapshot breaks its invariants.
errs::Result<void> ValidateOrderDetailSnapshot(const OrderDetailSnapshot& snapshot);
errs::Result<void> ValidateReservationQueue(const std::optional<ReservationQueueSnapshot>& queue);
// A copy whose lists (and the queue's rows) are present even when the
// source's were absent.
OrderDetailSnapshot CloneOrderDetailSnapshot(const OrderDetailSnapshot& snapshot);

// The listing row with what only a detail read brings: the detail's lines,
// carrier texts and line times always; its delivery address when the row's
// has no source; documents, notes, billing and parcels where the row has
// none; each customer contact field the first of row and detail that is not
// blank, trimmed. Everything else stays the row's.
Order WithHeldDetailFields(const Order& row, const Order& detail);

// The stored forms: JSON objects whose members are the field names
// ("Status", "Orders", "FetchedAt"; "ReservationNumbers",
// "ReservationsComplete", "Pending"; the queue's "TotalKnown"), statuses as
// their words, absent lists as null.
errs::Result<std::string> EncodeOrderStatusSnapshot(const OrderStatusSnapshot& snapshot);
errs::Result<OrderStatusSnapshot> DecodeOrderStatusSnapshot(std::string_view text);
errs::Result<std::string> EncodeOrderDetailSnapshot(const OrderDetailSnapshot& snapshot);
errs::Result<OrderDetailSnapshot> DecodeOrderDetailSnapshot(std::string_view text);

}  // namespace kalvento::integrations::shop
