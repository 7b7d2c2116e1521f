/*
 * Answers order lists and detail snapshots from memory and turns to the snapshot store on a miss.
 * A miss notes the pharmacy's generation under the lock, reads the store unlocked, then locks
 * again and keeps the result only if no invalidation came between. Storing and invalidating go
 * through OrderCachesWriter, which changes both caches under both locks. A caller that stores must
 * have taken both generations before it read its data, since any later invalidation is recognised
 * by them alone. Each change of what a cache holds also draws it a new mark.
 */
#include "internal/integrations/shop/caches.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "internal/integrations/shop/partner.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

namespace {

// The marks of every cache of the process come from one sequence, so no two
// caches (and no cache twice) ever show the same one.
std::uint64_t NextHeldMark() { return sync::NewSerial(); }

}  // namespace

// A pharmacy without an entry is not blocked. The lookup goes through find because operator[]
// would insert an entry and could not be used in a const method.
bool CacheGuards::Blocked(const tenant::ID& pharmacy) const {
  auto it = blocked.find(pharmacy);
  return it != blocked.end() && it->second;
}

// A pharmacy that was never invalidated has generation 0. The first invalidation makes it 1, so a
// load that noted 0 before it is still told apart.
std::uint64_t CacheGuards::Generation(const tenant::ID& pharmacy) const {
  auto it = generation.find(pharmacy);
  return it == generation.end() ? 0 : it->second;
}

// A ttl of 0 or -5 ns becomes kDefaultListWindow, while 1 ns is kept as given. The mark is drawn
// here already, so even an empty cache shows one of its own.
ListCache::ListCache(clock::NowFunc now, std::chrono::nanoseconds ttl,
                     std::shared_ptr<OrderSnapshotStore> store)
    : now_(std::move(now)),
      ttl_(ttl > std::chrono::nanoseconds{0} ? ttl : std::chrono::nanoseconds(kDefaultListWindow)),
      store_(std::move(store)),
      mark_(NextHeldMark()) {}

errs::Result<std::optional<std::vector<Order>>> ListCache::Read(const ctx::Context& c,
                                                                const tenant::ID& pharmacy,
                                                                orders::Status status) {
  const Key key{pharmacy, status.code()};
  std::uint64_t g0 = 0;
  {
    sync::MutexLock lock(mu_);
    // A held list is a hit even when it has no rows; nullopt is kept for "nothing held". The rows
    // are copied into the result while the lock is still held.
    if (auto it = entries_.find(key); it != entries_.end()) return it->second.orders;
    if (guards_.Blocked(pharmacy) || store_ == nullptr) return std::nullopt;
    // Noted under the same lock as the miss, before the store is asked. Taken after the store
    // read, it could already include the invalidation it has to reveal.
    g0 = guards_.Generation(pharmacy);
  }
  KV_ASSIGN_OR_RETURN(std::optional<OrderStatusSnapshot> stored,
                      store_->LoadOrderStatusSnapshot(c, pharmacy, status));
  if (!stored) return std::nullopt;
  // A stored list must name the status that was asked for and carry a read time. Otherwise the
  // call fails and nothing is held, so the next read asks the store again.
  if (stored->status != status || stored->fetched_at == clock::Instant{}) {
    return errs::Fail(kErrSnapshotInvalid);
  }
  Entry entry{stored->orders.value_or(std::vector<Order>{}), stored->fetched_at};
  sync::MutexLock lock(mu_);
  // Say g0 was 3 and an invalidation ran during the store read: the generation is now 4 and the
  // loaded rows are dropped. The block flag alone would not show this, because a successful
  // deletion has lifted it again by now.
  if (guards_.Blocked(pharmacy) || guards_.Generation(pharmacy) != g0) return std::nullopt;
  // A concurrent read that put its entry first wins.
  auto [it, put] = entries_.try_emplace(key, std::move(entry));
  // A read that lost the race changed nothing, so the mark stays. The loser also answers the
  // winner's rows from the map instead of its own.
  if (put) mark_.store(NextHeldMark(), std::memory_order_release);
  return it->second.orders;
}

errs::Result<std::vector<Order>> ListCache::Reload(const ctx::Context& c,
                                                   const tenant::ID& pharmacy,
                                                   orders::Status status, const Fetch& fetch) {
  // Every caller copies the shared outcome into its own rows.
  return flight_.Do(c, FlightKey(pharmacy, status), fetch);
}

// The line break keeps the two parts apart: without it, an id ending in 1 with code 2 and the same
// id without the 1 with code 12 would share one flight. Pharmacy and status are both in the key,
// so reloads of different statuses do not wait for each other.
std::string ListCache::FlightKey(const tenant::ID& pharmacy, orders::Status status) {
  std::string key = pharmacy.String();
  key += '\n';
  key += std::to_string(status.code());
  return key;
}

std::optional<clock::Instant> ListCache::FetchTimeOf(const tenant::ID& pharmacy,
                                                     orders::Status status) const {
  sync::MutexLock lock(mu_);
  auto it = entries_.find(Key{pharmacy, status.code()});
  if (it == entries_.end()) return std::nullopt;
  return it->second.fetched_at;
}

std::uint64_t ListCache::GenerationOf(const tenant::ID& pharmacy) const {
  sync::MutexLock lock(mu_);
  return guards_.Generation(pharmacy);
}

errs::Result<std::vector<clock::Instant>> ListCache::FetchTimes(const ctx::Context& c,
                                                                const tenant::ID& pharmacy) {
  // The loop goes on after a failure, so the joined error covers every status that could not be
  // read.
  std::vector<errs::Error> failures;
  for (orders::Status status : orders::AllStatuses()) {
    if (auto read = Read(c, pharmacy, status); !read) failures.push_back(read.error());
  }
  if (!failures.empty()) return errs::Fail(errs::Join(std::move(failures)));
  std::vector<clock::Instant> times;
  // Locked only after the loop, since Read takes the same lock. An invalidation between the two
  // steps simply leaves fewer times, or none. The map is ordered by pharmacy and then code, so the
  // times come in ascending order of status code.
  sync::MutexLock lock(mu_);
  for (const auto& [key, entry] : entries_) {
    if (key.first == pharmacy) times.push_back(entry.fetched_at);
  }
  return times;
}

DetailCache::DetailCache(std::shared_ptr<OrderSnapshotStore> store)
    : store_(std::move(store)), mark_(NextHeldMark()) {}

// Follows the same steps as ListCache::Read: miss and generation under the lock, store read
// without it, then a second check before anything is held.
errs::Result<std::optional<OrderDetailSnapshot>> DetailCache::Load(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy) {
  std::uint64_t g0 = 0;
  {
    sync::MutexLock lock(mu_);
    if (auto it = entries_.find(pharmacy); it != entries_.end()) {
      return CloneOrderDetailSnapshot(it->second);
    }
    if (guards_.Blocked(pharmacy) || store_ == nullptr) return std::nullopt;
    g0 = guards_.Generation(pharmacy);
  }
  KV_ASSIGN_OR_RETURN(std::optional<OrderDetailSnapshot> stored,
                      store_->LoadOrderDetailSnapshot(c, pharmacy));
  if (!stored) return std::nullopt;
  // Such a snapshot is not held either, so the next call asks the store once more. This comes
  // before the validation, so it is answered as none even if it would not pass.
  if (!stored->reservations_complete && !stored->pending) return std::nullopt;
  KV_TRY(ValidateOrderDetailSnapshot(*stored));
  // Copied before the lock is taken, which keeps the copying of a large snapshot out of the locked
  // part.
  OrderDetailSnapshot copy = CloneOrderDetailSnapshot(*stored);
  sync::MutexLock lock(mu_);
  if (guards_.Blocked(pharmacy) || guards_.Generation(pharmacy) != g0) return std::nullopt;
  // If another load or a store has put a snapshot here meanwhile, that one stays and is what the
  // caller gets.
  if (!entries_.contains(pharmacy)) Hold(pharmacy, std::move(copy));
  return CloneOrderDetailSnapshot(entries_.at(pharmacy));
}

// Snapshot and positions are replaced together, because VisitOrder uses a position as an index
// into the held orders without a further check. The positions are built first, as the snapshot is
// moved away afterwards.
void DetailCache::Hold(const tenant::ID& pharmacy, OrderDetailSnapshot snapshot) {
  Positions at;
  if (snapshot.orders) {
    at.reserve(snapshot.orders->size());
    for (std::size_t i = 0; i < snapshot.orders->size(); ++i) {
      // try_emplace leaves an existing number alone: orders A-1, B-2, A-1 give A-1 the position 0
      // and B-2 the position 1.
      at.try_emplace((*snapshot.orders)[i].number, i);
    }
  }
  entries_[pharmacy] = std::move(snapshot);
  positions_[pharmacy] = std::move(at);
  mark_.store(NextHeldMark(), std::memory_order_release);
}

// The order pointer handed to visit is valid only during the call: it points into the held
// snapshot, which a later store or invalidation replaces, or into a local copy.
errs::Result<bool> DetailCache::VisitOrder(
    const ctx::Context& c, const tenant::ID& pharmacy, std::string_view number,
    const std::function<void(const OrderDetailSnapshot&, const Order*)>& visit) {
  {
    sync::MutexLock lock(mu_);
    if (auto it = entries_.find(pharmacy); it != entries_.end()) {
      const Order* order = nullptr;
      // Hold writes an index for every snapshot it holds and the invalidation erases both, so this
      // finds an existing one.
      const Positions& at = positions_[pharmacy];
      if (auto found = at.find(std::string(number)); found != at.end()) {
        order = &(*it->second.orders)[found->second];
      }
      visit(it->second, order);
      return true;
    }
  }
  // The lock has been released by the end of the block above, which is needed because Load takes
  // it again.
  KV_ASSIGN_OR_RETURN(std::optional<OrderDetailSnapshot> held, Load(c, pharmacy));
  if (!held) return false;
  // The order is looked up in the loaded snapshot itself: a pointer into a
  // copy of its list would outlive the copy.
  const Order* order = nullptr;
  if (held->orders) {
    for (const Order& o : *held->orders) {
      if (o.number == number) {
        order = &o;
        break;
      }
    }
  }
  visit(*held, order);
  return true;
}

errs::Result<bool> DetailCache::Visit(
    const ctx::Context& c, const tenant::ID& pharmacy,
    const std::function<void(const OrderDetailSnapshot&)>& visit) {
  {
    sync::MutexLock lock(mu_);
    if (auto it = entries_.find(pharmacy); it != entries_.end()) {
      visit(it->second);
      return true;
    }
  }
  KV_ASSIGN_OR_RETURN(std::optional<OrderDetailSnapshot> held, Load(c, pharmacy));
  if (!held) return false;
  visit(*held);
  return true;
}

errs::Result<std::optional<OrderDetailSnapshot>> DetailCache::Read(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(std::optional<OrderDetailSnapshot> held, Load(c, pharmacy));
  // An incomplete snapshot with a queue is held and reported by Load, but here it counts as none,
  // and so it does for FetchTime.
  if (!held || !held->reservations_complete) return std::nullopt;
  return held;
}

std::uint64_t DetailCache::GenerationOf(const tenant::ID& pharmacy) const {
  sync::MutexLock lock(mu_);
  return guards_.Generation(pharmacy);
}

errs::Result<std::optional<clock::Instant>> DetailCache::FetchTime(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(std::optional<OrderDetailSnapshot> held, Read(c, pharmacy));
  if (!held) return std::nullopt;
  return held->fetched_at;
}

// Takes the list cache's lock first and the detail cache's second; nothing
// else holds both.
class OrderCachesWriter {
 public:
  static errs::Result<void> Invalidate(const ctx::Context& c, ListCache& lists,
                                       DetailCache& details, const tenant::ID& pharmacy);
  static errs::Result<void> Store(const ctx::Context& c, ListCache& lists, DetailCache& details,
                                  const tenant::ID& pharmacy, std::uint64_t list_generation,
                                  std::uint64_t detail_generation, const OrderListings& listings,
                                  const OrderDetailSnapshot& snapshot);
};

errs::Result<void> InvalidateOrderCaches(const ctx::Context& c, ListCache& lists,
                                         DetailCache& details, const tenant::ID& pharmacy) {
  return OrderCachesWriter::Invalidate(c, lists, details, pharmacy);
}

errs::Result<void> StoreOrderCaches(const ctx::Context& c, ListCache& lists, DetailCache& details,
                                    const tenant::ID& pharmacy, std::uint64_t list_generation,
                                    std::uint64_t detail_generation, const OrderListings& listings,
                                    const OrderDetailSnapshot& snapshot) {
  return OrderCachesWriter::Store(c, lists, details, pharmacy, list_generation, detail_generation,
                                  listings, snapshot);
}

errs::Result<void> OrderCachesWriter::Invalidate(const ctx::Context& c, ListCache& lists,
                                                 DetailCache& details, const tenant::ID& pharmacy) {
  // The order of the two locks must be the same in Invalidate and Store. Taken the other way round
  // in one of them, two writers could each wait for the other's lock.
  sync::MutexLock list_lock(lists.mu_);
  sync::MutexLock detail_lock(details.mu_);
  std::erase_if(lists.entries_, [&](const auto& kv) { return kv.first.first == pharmacy; });
  details.entries_.erase(pharmacy);
  details.positions_.erase(pharmacy);
  // Raised before the store call, so a load that is reading right now is refused even if the
  // deletion fails.
  ++lists.guards_.generation[pharmacy];
  ++details.guards_.generation[pharmacy];
  lists.mark_.store(NextHeldMark(), std::memory_order_release);
  details.mark_.store(NextHeldMark(), std::memory_order_release);
  // Set before the deletion because a failure returns from the middle of the method and has to
  // leave both flags standing.
  lists.guards_.blocked[pharmacy] = true;
  details.guards_.blocked[pharmacy] = true;
  // Only the list cache's store is asked, on behalf of both caches, so the two must be built on
  // the same store. Without a store the block is lifted at once.
  if (lists.store_ != nullptr) {
    // Both locks stay held: no load may slip in between the drop and the
    // deletion. A failed deletion leaves the pharmacy blocked.
    KV_TRY(lists.store_->DeleteOrderSnapshots(c, pharmacy));
  }
  lists.guards_.blocked[pharmacy] = false;
  details.guards_.blocked[pharmacy] = false;
  return {};
}

errs::Result<void> OrderCachesWriter::Store(const ctx::Context& c, ListCache& lists,
                                            DetailCache& details, const tenant::ID& pharmacy,
                                            std::uint64_t list_generation,
                                            std::uint64_t detail_generation,
                                            const OrderListings& listings,
                                            const OrderDetailSnapshot& snapshot) {
  KV_TRY(ValidateOrderDetailSnapshot(snapshot));
  std::vector<OrderStatusSnapshot> stored;
  for (orders::Status status : orders::AllStatuses()) {
    auto it = listings.find(status.code());
    if (it == listings.end()) {
      // A complete snapshot claims to know every reservation, which cannot hold if a status that
      // reserves stock was not read. With an incomplete one the status is just skipped.
      if (IsStockReserving(status) && snapshot.reservations_complete) {
        return errs::Fail(kErrSnapshotInvalid);
      }
      continue;
    }
    // Each list takes the snapshot's read time, so one refresh leaves a single time on everything
    // it wrote.
    stored.push_back({.status = status, .orders = it->second, .fetched_at = snapshot.fetched_at});
  }
  OrderDetailSnapshot copy = CloneOrderDetailSnapshot(snapshot);
  sync::MutexLock list_lock(lists.mu_);
  sync::MutexLock detail_lock(details.mu_);
  // Checked under both locks, which stay held to the end, so no invalidation can come between this
  // check and the writes below.
  if (lists.guards_.Generation(pharmacy) != list_generation ||
      details.guards_.Generation(pharmacy) != detail_generation) {
    return errs::Fail(kErrRefreshInvalidated);
  }
  // The store goes first: if it fails, memory, marks and block flags stay as they were. It must
  // also come before the loop below, which moves the rows out of the prepared lists.
  if (lists.store_ != nullptr) {
    KV_TRY(lists.store_->ReplaceOrderSnapshots(c, pharmacy, stored, copy));
  }
  for (OrderStatusSnapshot& list : stored) {
    lists.entries_[ListCache::Key{pharmacy, list.status.code()}] =
        ListCache::Entry{std::move(*list.orders), list.fetched_at};
  }
  lists.mark_.store(NextHeldMark(), std::memory_order_release);
  // Hold draws the detail cache's mark itself, so only the list cache's is drawn here.
  details.Hold(pharmacy, std::move(copy));
  lists.guards_.blocked[pharmacy] = false;
  details.guards_.blocked[pharmacy] = false;
  return {};
}

}  // namespace kalvento::integrations::shop
