#pragma once

// The in-memory order caches of a pharmacy: the order lists by status and
// the detail snapshot. Both fill themselves lazily from the snapshot store
// and only ever hand out copies. Every fill from the store is guarded by the
// pharmacy's generation and block flag, so that an invalidation that runs
// meanwhile wins over data loaded before it. No lock is held while the
// store is read; the writers below hold both locks (list cache first) across
// their store call, and nothing else nests them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/domain/orders/status.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/snapshots.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/singleflight/singleflight.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shop {

class ListCache;
class DetailCache;
class OrderCachesWriter;

// The order lists read by a refresh, keyed by status code; a status missing
// from the map was not read.
using OrderListings = std::map<std::uint8_t, std::vector<Order>>;

// Writes the lists and the detail snapshot into memory and the store in one
// step, unless an invalidation ran since the caller took the generations
// (kErrRefreshInvalidated). Statuses the listings lack keep what they held;
// a missing stock-reserving status fails a complete set
// (kErrSnapshotInvalid). A successful store lifts a block.
errs::Result<void> StoreOrderCaches(const ctx::Context& c, ListCache& lists, DetailCache& details,
                                    const tenant::ID& pharmacy, std::uint64_t list_generation,
                                    std::uint64_t detail_generation, const OrderListings& listings,
                                    const OrderDetailSnapshot& snapshot);

// Drops the pharmacy's lists and detail snapshot, raises both generations
// and deletes the persisted snapshots. While the deletion runs, and after it
// failed, neither cache loads from the store.
errs::Result<void> InvalidateOrderCaches(const ctx::Context& c, ListCache& lists,
                                         DetailCache& details, const tenant::ID& pharmacy);

// Per pharmacy: whether the caches may load from the store, and how many
// invalidations have run.
struct CacheGuards {
  std::unordered_map<tenant::ID, bool> blocked{};
  std::unordered_map<tenant::ID, std::uint64_t> generation{};

  bool Blocked(const tenant::ID& pharmacy) const;
  std::uint64_t Generation(const tenant::ID& pharmacy) const;
};

// The order lists by status, each with the time it was read.
class ListCache {
 public:
  using Fetch = std::function<errs::Result<std::vector<Order>>(const ctx::Context&)>;

  // A ttl of zero or less is the default window; store may be null (then
  // nothing is loaded or written).
  ListCache(clock::NowFunc now, std::chrono::nanoseconds ttl,
            std::shared_ptr<OrderSnapshotStore> store);
  ListCache(const ListCache&) = delete;
  ListCache& operator=(const ListCache&) = delete;

  // The held rows of the status, loaded from the store when none are held;
  // none when neither holds them (or an invalidation won the race).
  errs::Result<std::optional<std::vector<Order>>> Read(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       domain::orders::Status status);
  // Runs fetch once for concurrent reloads of one status and hands each
  // caller its own copy of the rows. Stores nothing.
  errs::Result<std::vector<Order>> Reload(const ctx::Context& c, const tenant::ID& pharmacy,
                                          domain::orders::Status status, const Fetch& fetch);
  // When the held list was read; memory only.
  std::optional<clock::Instant> FetchTimeOf(const tenant::ID& pharmacy,
                                            domain::orders::Status status) const;
  std::uint64_t GenerationOf(const tenant::ID& pharmacy) const;
  // Drawn anew on every change of what the cache holds (a store, a drop, a
  // load from the store), for any pharmacy: two equal marks saw the same
  // lists, and no other cache ever shows the same mark (HeldMarks).
  std::uint64_t Mark() const { return mark_.load(std::memory_order_acquire); }
  // The read time of every list held after loading what the store has; a
  // failure of any status fails the whole (all failures joined).
  errs::Result<std::vector<clock::Instant>> FetchTimes(const ctx::Context& c,
                                                       const tenant::ID& pharmacy);
  // The window against which the next refresh is scheduled; never applied to
  // reads.
  std::chrono::nanoseconds ttl() const { return ttl_; }

 private:
  // The writers of both caches, which hold both locks at once.
  friend class OrderCachesWriter;
  // Lets tests see callers waiting on a running reload.
  friend struct ListCacheProbe;
  static std::string FlightKey(const tenant::ID& pharmacy, domain::orders::Status status);
  struct Entry {
    std::vector<Order> orders;
    clock::Instant fetched_at;
  };
  using Key = std::pair<tenant::ID, std::uint8_t>;

  clock::NowFunc now_;
  std::chrono::nanoseconds ttl_;
  std::shared_ptr<OrderSnapshotStore> store_;
  singleflight::Group<std::string, std::vector<Order>> flight_;
  mutable sync::Mutex mu_;
  std::map<Key, Entry> entries_ KV_GUARDED_BY(mu_);
  CacheGuards guards_ KV_GUARDED_BY(mu_);
  // Drawn under mu_ with the change, so a reader that sees the change
  // under the lock sees the mark that names it.
  std::atomic<std::uint64_t> mark_;
};

// The detail snapshot of each pharmacy.
class DetailCache {
 public:
  explicit DetailCache(std::shared_ptr<OrderSnapshotStore> store);
  DetailCache(const DetailCache&) = delete;
  DetailCache& operator=(const DetailCache&) = delete;

  // The held snapshot, complete or not, loaded from the store when none is
  // held. A stored snapshot that is incomplete and has no queue counts as
  // none; one that breaks the invariants is kErrDetailSnapshotInvalid and
  // stays out of memory.
  errs::Result<std::optional<OrderDetailSnapshot>> Load(const ctx::Context& c,
                                                        const tenant::ID& pharmacy);
  // Shows visit the snapshot Load answers, without copying it: the held one
  // under the cache's lock (visit must not call the cache), else the one
  // just loaded. False when Load answers none. A large pharmacy's snapshot
  // holds thousands of orders, and one order's read needs one of them.
  errs::Result<bool> Visit(const ctx::Context& c, const tenant::ID& pharmacy,
                           const std::function<void(const OrderDetailSnapshot&)>& visit);
  // Like Visit, with the snapshot's first order of the number (null when it
  // holds none), found in the held snapshot by its number rather than by a
  // walk over every order.
  errs::Result<bool> VisitOrder(
      const ctx::Context& c, const tenant::ID& pharmacy, std::string_view number,
      const std::function<void(const OrderDetailSnapshot&, const Order*)>& visit);
  // Like Load, but only a snapshot whose reservation set is complete.
  errs::Result<std::optional<OrderDetailSnapshot>> Read(const ctx::Context& c,
                                                        const tenant::ID& pharmacy);
  std::uint64_t GenerationOf(const tenant::ID& pharmacy) const;
  // Drawn anew on every change of the held snapshots (a store, a drop, a
  // load from the store), as the list cache's mark.
  std::uint64_t Mark() const { return mark_.load(std::memory_order_acquire); }
  // The read time of the snapshot Read answers.
  errs::Result<std::optional<clock::Instant>> FetchTime(const ctx::Context& c,
                                                        const tenant::ID& pharmacy);

 private:
  // The writers of both caches, which hold both locks at once.
  friend class OrderCachesWriter;
  std::shared_ptr<OrderSnapshotStore> store_;
  mutable sync::Mutex mu_;
  std::unordered_map<tenant::ID, OrderDetailSnapshot> entries_ KV_GUARDED_BY(mu_);
  // Where each order number first occurs in the held snapshot's orders.
  using Positions = std::unordered_map<std::string, std::size_t>;
  std::unordered_map<tenant::ID, Positions> positions_ KV_GUARDED_BY(mu_);
  // Holds the snapshot for the pharmacy with its positions.
  void Hold(const tenant::ID& pharmacy, OrderDetailSnapshot snapshot) KV_REQUIRES(mu_);
  CacheGuards guards_ KV_GUARDED_BY(mu_);
  // Drawn under mu_ with the change, as the list cache's.
  std::atomic<std::uint64_t> mark_;
};

}  // namespace kalvento::integrations::shop
