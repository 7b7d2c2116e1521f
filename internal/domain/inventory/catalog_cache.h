#pragma once

// The per-pharmacy catalogue cache that request paths read without ever
// fetching. Only an explicit Refresh (run by the shop adapters) or a snapshot
// persisted in the store fills it; stock writes run as mutations that empty
// it and the persisted snapshot, so no stale stock figure is served. A
// generation counter per pharmacy makes every result computed before an
// invalidation or mutation unusable.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "internal/domain/inventory/catalog.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::inventory {

// A refresh that overlapped an invalidation or a mutation; its catalogue was
// not kept. Callers treat it as a failed refresh.
inline const errs::Error kErrRefreshInvalidated =
    errs::New("inventory: catalogue refresh invalidated");

// What the snapshot store persists.
struct CatalogSnapshot {
  std::vector<CatalogProduct> products{};
  clock::Instant fetched_at{};
};

// Fetches the catalogue from its source. A null catalogue without error
// counts as inventory.catalog_unavailable.
using CatalogLoader = std::function<errs::Result<std::shared_ptr<const Catalog>>(
    const ctx::Context&, const tenant::ID&)>;

// The persisted catalogue snapshot of each pharmacy.
class CatalogSnapshotStore {
 public:
  virtual ~CatalogSnapshotStore() = default;
  // Afterwards a load finds nothing.
  virtual errs::Result<void> DeleteCatalogSnapshot(const ctx::Context& ctx,
                                                   const tenant::ID& tenant) = 0;
  // Nothing (no error) when none is stored.
  virtual errs::Result<std::optional<CatalogSnapshot>> LoadCatalogSnapshot(
      const ctx::Context& ctx, const tenant::ID& tenant) = 0;
  // Replaces the stored snapshot wholly.
  virtual errs::Result<void> ReplaceCatalogSnapshot(const ctx::Context& ctx,
                                                    const tenant::ID& tenant,
                                                    std::span<const CatalogProduct> products,
                                                    clock::Instant fetched_at) = 0;
};

// The answer of Refresh: the catalogue is handed back beside some errors
// too (a refresh discarded by kErrRefreshInvalidated, a failed persist).
struct [[nodiscard]] Refreshed {
  std::shared_ptr<const Catalog> catalog{};
  errs::Error err{};
};

using MutationFunc = std::function<errs::Result<void>(const ctx::Context&)>;

class CatalogCache {
 public:
  // now is required; a window that is not positive becomes 90 seconds; the
  // store may be null.
  CatalogCache(clock::NowFunc now, std::chrono::nanoseconds ttl,
               std::shared_ptr<CatalogSnapshotStore> store);
  ~CatalogCache();
  CatalogCache(const CatalogCache&) = delete;
  CatalogCache& operator=(const CatalogCache&) = delete;

  // The cached catalogue, else the persisted snapshot (loaded once), else
  // data.snapshot_cold. Never fetches.
  errs::Result<std::shared_ptr<const Catalog>> Read(const ctx::Context& ctx,
                                                    const tenant::ID& tenant);
  // Loads and caches the catalogue; concurrent callers share one loader
  // call. A refresh during a mutation gives data.snapshot_cold at once.
  Refreshed Refresh(const ctx::Context& ctx, const tenant::ID& tenant, const CatalogLoader& loader);
  // How many callers wait for the pharmacy's refresh in flight, to share
  // its load instead of starting one.
  int RefreshWaiters(const tenant::ID& tenant);
  // The fetch instant of the cached catalogue (none when cold).
  errs::Result<std::vector<clock::Instant>> FetchTimes(const ctx::Context& ctx,
                                                       const tenant::ID& tenant);
  // The freshness window, published for the freshness report.
  std::chrono::nanoseconds Window() const { return ttl_; }
  // Drops the entry and the persisted snapshot.
  errs::Result<void> Invalidate(const ctx::Context& ctx, const tenant::ID& tenant);
  // Runs fn exclusively for the pharmacy with the cache and the persisted
  // snapshot emptied before and after; fn's error is answered unchanged.
  errs::Result<void> Mutate(const ctx::Context& ctx, const tenant::ID& tenant,
                            const MutationFunc& fn);

 private:
  struct Signal;
  struct RefreshFlight;
  struct MutationFlight;
  struct Entry {
    std::shared_ptr<const Catalog> catalog{};
    clock::Instant fetched_at{};
  };
  // Everything the cache keeps about one pharmacy.
  struct TenantState {
    std::optional<Entry> entry{};
    std::shared_ptr<RefreshFlight> refresh{};
    int refresh_waiters = 0;
    std::uint64_t generation = 0;
    bool blocked = false;
    std::shared_ptr<MutationFlight> mutation{};
  };

  // Called with `lock` holding mu_; returns with it released.
  Refreshed RunRefresh(const ctx::Context& ctx, const tenant::ID& tenant,
                       const CatalogLoader& loader, sync::MutexLock& lock) KV_REQUIRES(mu_);
  void FinishMutation(const ctx::Context& ctx, const tenant::ID& tenant,
                      const std::shared_ptr<MutationFlight>& flight);

  clock::NowFunc now_;
  std::chrono::nanoseconds ttl_;
  std::shared_ptr<CatalogSnapshotStore> store_{};
  sync::Mutex mu_;
  std::unordered_map<tenant::ID, TenantState> tenants_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::domain::inventory
