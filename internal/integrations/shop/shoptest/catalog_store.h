#pragma once

// A catalogue snapshot store in memory, counting its calls; a test may fail
// any call through the hook.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/inventory/catalog_cache.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shop::shoptest {

class MemoryCatalogStore final : public domain::inventory::CatalogSnapshotStore {
 public:
  // Runs first in every call with the operation's name
  // ("DeleteCatalogSnapshot", "LoadCatalogSnapshot", "ReplaceCatalogSnapshot");
  // its failure is the call's and nothing else happens.
  using Hook = std::function<errs::Result<void>(std::string_view)>;

  void set_hook(Hook hook);
  int calls(std::string_view operation) const;
  std::optional<domain::inventory::CatalogSnapshot> Stored(const tenant::ID& pharmacy) const;

  errs::Result<void> DeleteCatalogSnapshot(const ctx::Context& c,
                                           const tenant::ID& pharmacy) override;
  errs::Result<std::optional<domain::inventory::CatalogSnapshot>> LoadCatalogSnapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<void> ReplaceCatalogSnapshot(
      const ctx::Context& c, const tenant::ID& pharmacy,
      std::span<const domain::inventory::CatalogProduct> products,
      clock::Instant fetched_at) override;

 private:
  errs::Result<void> Enter(std::string_view operation);

  mutable sync::Mutex mu_;
  Hook hook_ KV_GUARDED_BY(mu_);
  std::map<std::string, int, std::less<>> calls_ KV_GUARDED_BY(mu_);
  std::map<std::string, domain::inventory::CatalogSnapshot> stored_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::integrations::shop::shoptest
