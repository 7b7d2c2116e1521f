#pragma once

// The order cache of one pharmacy's partner integration: the status lists
// and the detail snapshot in memory and in the snapshot store, and the
// mutation gate every order operation of the pharmacy passes. It reads and
// changes only what it holds, never the platform; the parts that read the
// platform (`partner_source.h`, `partner_refresh.h`, `partner_office.h`)
// store what they read through it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/office.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/orders/status.h"
#include "internal/integrations/shop/caches.h"
#include "internal/integrations/shop/gate.h"
#include "internal/integrations/shop/office_refresh.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/patch.h"
#include "internal/integrations/shop/refresh.h"
#include "internal/integrations/shop/reuse.h"
#include "internal/integrations/shop/snapshots.h"
#include "internal/integrations/shop/sources.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

// Safe for concurrent use.
class OrderCache final : public LocalOrderDetails,
                         public OrderSnapshotSource,
                         public CachedReads,
                         public ReservationProgressReader,
                         public domain::orders::OrderMutationCoordinator,
                         public domain::orders::OrderInvalidator,
                         public OrderObservationRefresh {
 public:
  // A list window of 0 or less is kDefaultListWindow; a null store keeps
  // the caches in memory only.
  OrderCache(tenant::ID owner, clock::NowFunc now, std::chrono::nanoseconds list_window,
             std::shared_ptr<OrderSnapshotStore> snapshots);
  OrderCache(const OrderCache&) = delete;
  OrderCache& operator=(const OrderCache&) = delete;

  const tenant::ID& owner() const { return owner_; }
  const clock::NowFunc& now() const { return now_; }
  // The order lists' window, against which the next refresh is scheduled.
  std::chrono::nanoseconds list_window() const { return lists_.ttl(); }
  // The gate every order operation of the pharmacy passes.
  OrderMutationGate& gate() const { return gate_; }
  ListCache& lists() const { return lists_; }
  DetailCache& details() const { return details_; }

  // The cached rows of a status in the list form (no lines, no delivery
  // address); data.snapshot_cold when neither memory nor store holds it.
  errs::Result<std::vector<shop::Order>> OrdersByStatus(const ctx::Context& c,
                                                        const tenant::ID& pharmacy,
                                                        domain::orders::Status status,
                                                        const ListQuery& query) const;
  // Every cached row with its lines, grouped by status; data.snapshot_cold
  // when any status is cold.
  errs::Result<std::vector<shop::Order>> OrderSnapshots(const ctx::Context& c,
                                                        const tenant::ID& pharmacy) override;
  // One order from the held details, queue or lists: resource.conflict
  // while its status change is on its way, data.snapshot_cold when nothing
  // holds it in detail.
  errs::Result<shop::Order> LocalOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                       std::string_view number) override;
  // LocalOrder's order shown where it is held: an order of the held
  // snapshot under the detail cache's lock (visit must not call the cache).
  errs::Result<void> VisitLocalOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                     std::string_view number,
                                     const std::function<void(const shop::Order&)>& visit) override;
  // Drawn anew on every change in memory of what LocalOrder reads (the held
  // details and lists: a store, a patch or mark, a drop, a load from the
  // store), for any order: an answer made from LocalOrder after reading the
  // marks stays right while they stay the same.
  std::optional<HeldMarks> HeldMarksOf(const ctx::Context& /*c*/,
                                       const tenant::ID& /*pharmacy*/) override {
    return HeldMarks{.lists = lists_.Mark(), .details = details_.Mark()};
  }
  // The held reservation set in its order; data.snapshot_cold unless it is
  // proven complete and no cached order awaits a status change.
  errs::Result<std::vector<shop::Order>> LocalReservationOrders(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

  std::chrono::nanoseconds CacheWindow() const override { return list_window(); }
  // The read times of the twelve status lists followed by that of the
  // complete detail snapshot when one is held; none at all while any list is
  // neither held nor stored.
  errs::Result<std::vector<clock::Instant>> FetchTimes(const ctx::Context& c,
                                                       const tenant::ID& pharmacy) override;
  // How much of the held reservation queue is read; none without a queue.
  errs::Result<std::optional<ReservationProgress>> ReservationProgressOf(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

  // Changes the pharmacy's orders by other means as an interactive operation
  // of the gate: the order caches are dropped first, so that whatever the
  // work changes is read afresh; a failed drop runs no work
  // (internal.error). The work's error comes back unchanged.
  errs::Result<void> MutateOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                  const domain::orders::Work& work) override;
  // Drops the pharmacy's order caches under the gate (MutateOrders with
  // nothing to do): a running background refresh is cancelled.
  errs::Result<void> InvalidateOrders(const ctx::Context& c, const tenant::ID& pharmacy) override;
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

  // Writes the lists and the detail snapshot into memory and the store, for
  // generations taken before the lists were read.
  errs::Result<void> StoreOrderCaches(const ctx::Context& c, const tenant::ID& pharmacy,
                                      std::uint64_t list_generation,
                                      std::uint64_t detail_generation,
                                      const OrderListings& listings,
                                      const OrderDetailSnapshot& snapshot);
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
    // The order carried a mark left by a program that has ended: the change
    // takes it over, and may find its write already at the platform.
    bool adopted = false;
  };
  errs::Result<PreparedChange> PrepareOrderObservation(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       std::string_view number,
                                                       bool absence_allowed,
                                                       domain::orders::Status target);
  // Stores the patch for the current generations and tells the snapshot
  // store, as the change observer (when there is a store), about the order: a
  // settled order before the store, whose refusal stores nothing; a pending
  // order after it, whose refusal takes the mark out and stores again.
  errs::Result<void> SaveOrderChange(const ctx::Context& c, const tenant::ID& pharmacy,
                                     OrderStatusPatch& patch, const shop::Order& order);

  // The rows of the held stock-reserving lists and reservation queue (queue
  // rows win) whose lines were read at most 24 hours before now.
  ReusableRows ReusableReservationRows(const ctx::Context& c, const tenant::ID& pharmacy,
                                       clock::Instant now);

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

 private:
  // The snapshot store as the change observer; none without a store.
  OrderChangeObserver* Observer() const;

  const tenant::ID owner_;
  const clock::NowFunc now_;
  mutable OrderMutationGate gate_;
  mutable ListCache lists_;
  mutable DetailCache details_;
  // The store under both caches, which share it, and the observer of the
  // order changes stored through it.
  const std::shared_ptr<OrderSnapshotStore> snapshots_;
};

}  // namespace kalvento::integrations::shop
