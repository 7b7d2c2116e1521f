/*
 * Implements a test double whose overridden operations all enter through one gate and only then
 * touch the shared maps under the mutex. The gate counts and journals the call, runs the hook and
 * checks the context, so a refused call is still recorded but changes no snapshot and observes no
 * order. A replacement encodes its whole set before storing it, and a load copies the texts out
 * and decodes them with the lock released. The test-side setters and readers skip the gate and
 * leave no trace in the journal.
 */
#include "internal/integrations/shop/shoptest/snapshot_store.h"

#include <set>
#include <utility>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop::shoptest {

namespace orders = domain::orders;

void MemorySnapshotStore::set_hook(Hook hook) {
  sync::MutexLock lock(mu_);
  hook_ = std::move(hook);
}

int MemorySnapshotStore::calls(std::string_view operation) const {
  sync::MutexLock lock(mu_);
  // The map's transparent comparator lets the view be looked up directly; a name never called
  // reads as 0 and adds no entry.
  auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

std::vector<std::string> MemorySnapshotStore::journal() const {
  sync::MutexLock lock(mu_);
  return journal_;
}

std::vector<Order> MemorySnapshotStore::observed() const {
  sync::MutexLock lock(mu_);
  return observed_;
}

bool MemorySnapshotStore::Holds(const tenant::ID& pharmacy) const {
  sync::MutexLock lock(mu_);
  return stored_.contains(pharmacy);
}

void MemorySnapshotStore::Plant(const tenant::ID& pharmacy, std::vector<std::string> lists,
                                std::string details) {
  sync::MutexLock lock(mu_);
  stored_[pharmacy] = Stored{std::move(lists), std::move(details)};
}

errs::Result<void> MemorySnapshotStore::Enter(const ctx::Context& c, std::string_view operation) {
  Hook hook;
  {
    sync::MutexLock lock(mu_);
    // Recorded before the hook runs, so a test can see that a call has arrived while its hook
    // still blocks it.
    ++calls_[std::string(operation)];
    journal_.emplace_back(operation);
    hook = hook_;
  }
  // Outside the lock: a hook may block until the test lets it go.
  if (hook) KV_TRY(hook(c, operation));
  // Checked after the hook, so a context that is cancelled while the hook blocks still fails the
  // call.
  if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
  return {};
}

std::optional<MemorySnapshotStore::Stored> MemorySnapshotStore::Get(
    const tenant::ID& pharmacy) const {
  sync::MutexLock lock(mu_);
  auto it = stored_.find(pharmacy);
  if (it == stored_.end()) return std::nullopt;
  // Returns a copy, which stays valid if another thread replaces or deletes the set during
  // decoding.
  return it->second;
}

errs::Result<void> MemorySnapshotStore::ObserveOrderChange(const ctx::Context& c, const tenant::ID&,
                                                           const Order& order) {
  KV_TRY(Enter(c, "ObserveOrderChange"));
  sync::MutexLock lock(mu_);
  // Orders of every pharmacy go into this one list; the tenant is not kept.
  observed_.push_back(order);
  return {};
}

errs::Result<void> MemorySnapshotStore::DeleteOrderSnapshots(const ctx::Context& c,
                                                             const tenant::ID& pharmacy) {
  KV_TRY(Enter(c, "DeleteOrderSnapshots"));
  sync::MutexLock lock(mu_);
  stored_.erase(pharmacy);
  return {};
}

errs::Result<std::optional<OrderDetailSnapshot>> MemorySnapshotStore::LoadOrderDetailSnapshot(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_TRY(Enter(c, "LoadOrderDetailSnapshot"));
  std::optional<Stored> stored = Get(pharmacy);
  if (!stored) return std::nullopt;
  auto details = DecodeOrderDetailSnapshot(stored->details);
  if (!details) return errs::Fail(apperr::Internal(details.error()));
  return std::move(*details);
}

errs::Result<std::optional<OrderStatusSnapshot>> MemorySnapshotStore::LoadOrderStatusSnapshot(
    const ctx::Context& c, const tenant::ID& pharmacy, orders::Status status) {
  KV_TRY(Enter(c, "LoadOrderStatusSnapshot"));
  std::optional<Stored> stored = Get(pharmacy);
  if (!stored) return std::nullopt;
  const auto unreadable = [] {
    return errs::Fail(apperr::Internal(errs::New("the stored order lists cannot be read")));
  };
  // Every list is checked even after the wanted one is found, so one bad text fails the load for
  // any status. An unknown status, a second list for the same status or missing orders all make
  // the set unreadable. A sound set without the wanted status gives nullopt.
  std::set<std::uint8_t> seen;
  std::optional<OrderStatusSnapshot> found;
  for (const std::string& text : stored->lists) {
    auto list = DecodeOrderStatusSnapshot(text);
    if (!list) return errs::Fail(apperr::Internal(list.error()));
    if (!list->status.IsKnown() || !seen.insert(list->status.code()).second || !list->orders) {
      return unreadable();
    }
    if (list->status == status) found = std::move(*list);
  }
  return found;
}

errs::Result<void> MemorySnapshotStore::ReplaceOrderSnapshots(
    const ctx::Context& c, const tenant::ID& pharmacy,
    const std::vector<OrderStatusSnapshot>& lists, const OrderDetailSnapshot& details) {
  KV_TRY(Enter(c, "ReplaceOrderSnapshots"));
  KV_TRY(CheckOrderSnapshotReplacement(lists, details));
  // Built aside so that an encoding failure at any list leaves the previously stored set whole.
  Stored stored;
  for (const OrderStatusSnapshot& list : lists) {
    auto text = EncodeOrderStatusSnapshot(list);
    if (!text) return errs::Fail(apperr::Internal(text.error()));
    stored.lists.push_back(std::move(*text));
  }
  auto text = EncodeOrderDetailSnapshot(details);
  if (!text) return errs::Fail(apperr::Internal(text.error()));
  stored.details = std::move(*text);
  sync::MutexLock lock(mu_);
  stored_[pharmacy] = std::move(stored);
  return {};
}

}  // namespace kalvento::integrations::shop::shoptest
