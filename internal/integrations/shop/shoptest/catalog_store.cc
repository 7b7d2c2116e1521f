/*
 * Keeps catalogue snapshots in a map by pharmacy and lets tests count and fail the calls. The
 * three store operations first go through Enter, which counts the call and runs the hook, and then
 * lock again to touch the map; a hook failure ends the operation before that. set_hook, calls and
 * Stored bypass Enter, so a test can inspect the store without changing the counts.
 */
#include "internal/integrations/shop/shoptest/catalog_store.h"

#include <utility>

namespace kalvento::integrations::shop::shoptest {

namespace inventory = domain::inventory;

void MemoryCatalogStore::set_hook(Hook hook) {
  sync::MutexLock lock(mu_);
  hook_ = std::move(hook);
}

int MemoryCatalogStore::calls(std::string_view operation) const {
  sync::MutexLock lock(mu_);
  const auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

std::optional<inventory::CatalogSnapshot> MemoryCatalogStore::Stored(
    const tenant::ID& pharmacy) const {
  sync::MutexLock lock(mu_);
  const auto it = stored_.find(pharmacy.String());
  if (it == stored_.end()) return std::nullopt;
  return it->second;
}

errs::Result<void> MemoryCatalogStore::Enter(std::string_view operation) {
  Hook hook;
  {
    sync::MutexLock lock(mu_);
    ++calls_[std::string(operation)];
    // The copy keeps the callable alive if another thread replaces the hook meanwhile.
    hook = hook_;
  }
  // The hook runs unlocked, so that it may call back into the store.
  if (hook) return hook(operation);
  return {};
}

errs::Result<void> MemoryCatalogStore::DeleteCatalogSnapshot(const ctx::Context&,
                                                             const tenant::ID& pharmacy) {
  KV_TRY(Enter("DeleteCatalogSnapshot"));
  sync::MutexLock lock(mu_);
  stored_.erase(pharmacy.String());
  return {};
}

errs::Result<std::optional<inventory::CatalogSnapshot>> MemoryCatalogStore::LoadCatalogSnapshot(
    const ctx::Context&, const tenant::ID& pharmacy) {
  KV_TRY(Enter("LoadCatalogSnapshot"));
  sync::MutexLock lock(mu_);
  const auto it = stored_.find(pharmacy.String());
  // Nothing stored is a success with an empty optional, not an error.
  if (it == stored_.end()) return std::optional<inventory::CatalogSnapshot>();
  return std::optional<inventory::CatalogSnapshot>(it->second);
}

errs::Result<void> MemoryCatalogStore::ReplaceCatalogSnapshot(
    const ctx::Context&, const tenant::ID& pharmacy,
    std::span<const inventory::CatalogProduct> products, clock::Instant fetched_at) {
  KV_TRY(Enter("ReplaceCatalogSnapshot"));
  sync::MutexLock lock(mu_);
  // Copies the products, since the span only views the caller's memory; an empty span still stores
  // a snapshot, unlike a delete.
  stored_[pharmacy.String()] = {{products.begin(), products.end()}, fetched_at};
  return {};
}

}  // namespace kalvento::integrations::shop::shoptest
