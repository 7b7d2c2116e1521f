#include "internal/domain/inventory/catalog_cache.h"

#include <condition_variable>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ctx/signal.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::inventory {
namespace {

constexpr std::chrono::nanoseconds kDefaultWindow = std::chrono::seconds(90);

errs::Error Cold() { return apperr::New("data.snapshot_cold"); }
errs::Error UnknownTenant() { return apperr::New("tenant.unknown"); }

}  // namespace

// A one-shot broadcast; see ctx::Signal.
struct CatalogCache::Signal : ctx::Signal {};

// A refresh in flight; its result is written before done fires.
struct CatalogCache::RefreshFlight {
  Signal done;
  std::shared_ptr<const Catalog> catalog;
  errs::Error err;
};

struct CatalogCache::MutationFlight {
  Signal done;
};

CatalogCache::CatalogCache(clock::NowFunc now, std::chrono::nanoseconds ttl,
                           std::shared_ptr<CatalogSnapshotStore> store)
    : now_(std::move(now)),
      ttl_(ttl > std::chrono::nanoseconds::zero() ? ttl : kDefaultWindow),
      store_(std::move(store)) {
  if (!now_) throw errs::Panic("inventory: the catalogue cache needs a clock");
}

CatalogCache::~CatalogCache() = default;

errs::Result<std::shared_ptr<const Catalog>> CatalogCache::Read(const ctx::Context& ctx,
                                                                const tenant::ID& tenant) {
  if (tenant.IsZero()) return errs::Fail(UnknownTenant());
  std::uint64_t generation = 0;
  {
    sync::MutexLock lock(mu_);
    const TenantState& st = tenants_[tenant];
    if (st.entry) return st.entry->catalog;
    if (st.blocked || !store_) return errs::Fail(Cold());
    generation = st.generation;
  }

  auto loaded = store_->LoadCatalogSnapshot(ctx, tenant);
  if (!loaded) return errs::Fail(apperr::Internal(loaded.error()));
  if (!loaded->has_value() || clock::IsZero((*loaded)->fetched_at)) return errs::Fail(Cold());
  auto built = NewCatalog(std::move((*loaded)->products));
  if (!built) return errs::Fail(apperr::Internal(built.error()));
  auto catalog = std::make_shared<const Catalog>(std::move(*built));

  sync::MutexLock lock(mu_);
  TenantState& st = tenants_[tenant];
  if (st.blocked || st.generation != generation) return errs::Fail(Cold());
  if (st.entry) return st.entry->catalog;
  st.entry = Entry{catalog, (*loaded)->fetched_at};
  return catalog;
}

Refreshed CatalogCache::Refresh(const ctx::Context& ctx, const tenant::ID& tenant,
                                const CatalogLoader& loader) {
  if (tenant.IsZero()) return {nullptr, UnknownTenant()};
  if (!loader) {
    return {nullptr, apperr::Internal(errs::New("inventory: catalogue refresh needs a loader"))};
  }
  sync::MutexLock lock(mu_);
  TenantState& st = tenants_[tenant];
  if (st.mutation) return {nullptr, Cold()};
  if (st.refresh) {
    const std::shared_ptr<RefreshFlight> flight = st.refresh;
    ++st.refresh_waiters;
    lock.Unlock();
    const errs::Error err = flight->done.Wait(ctx);
    lock.Lock();
    --st.refresh_waiters;
    lock.Unlock();
    if (err) return {nullptr, err};
    return {flight->catalog, flight->err};
  }
  return RunRefresh(ctx, tenant, loader, lock);
}

int CatalogCache::RefreshWaiters(const tenant::ID& tenant) {
  sync::MutexLock lock(mu_);
  auto it = tenants_.find(tenant);
  return it == tenants_.end() ? 0 : it->second.refresh_waiters;
}

// The caller's guard comes in by reference and is released and taken again
// here: the analysis cannot follow a guard across the call, so it does not
// look inside.
Refreshed CatalogCache::RunRefresh(const ctx::Context& ctx, const tenant::ID& tenant,
                                   const CatalogLoader& loader,
                                   sync::MutexLock& lock) KV_NO_THREAD_SAFETY_ANALYSIS {
  // Elements of the map keep their address; tenants are never erased.
  TenantState& st = tenants_[tenant];
  auto flight = std::make_shared<RefreshFlight>();
  st.refresh = flight;
  const clock::Instant fetched_at = now_();
  const std::uint64_t generation = st.generation;
  lock.Unlock();

  // Whatever happens, the waiters are released and the next refresh may run.
  const auto settle = [&](std::shared_ptr<const Catalog> catalog, errs::Error err) {
    flight->catalog = std::move(catalog);
    flight->err = std::move(err);
    st.refresh.reset();
    flight->done.Fire();
  };

  errs::Result<std::shared_ptr<const Catalog>> loaded;
  try {
    loaded = loader(ctx, tenant);
  } catch (...) {
    lock.Lock();
    settle(nullptr, errs::FromCurrentException());
    lock.Unlock();
    throw;
  }

  std::shared_ptr<const Catalog> catalog;
  errs::Error err;
  if (!loaded) {
    err = loaded.error();
  } else if (*loaded == nullptr) {
    err = apperr::New("inventory.catalog_unavailable");
  } else {
    catalog = std::move(*loaded);
  }

  lock.Lock();
  if (!err) {
    if (st.mutation || st.generation != generation) {
      err = kErrRefreshInvalidated;
    } else if (store_) {
      auto replaced = store_->ReplaceCatalogSnapshot(ctx, tenant, catalog->Products(), fetched_at);
      if (!replaced) err = apperr::Internal(replaced.error());
    }
    if (!err) {
      st.entry = Entry{catalog, fetched_at};
      st.blocked = false;
    }
  }
  settle(catalog, err);
  lock.Unlock();
  return {std::move(catalog), std::move(err)};
}

errs::Result<std::vector<clock::Instant>> CatalogCache::FetchTimes(const ctx::Context& ctx,
                                                                   const tenant::ID& tenant) {
  auto read = Read(ctx, tenant);
  if (!read && !apperr::HasCode(read.error(), "data.snapshot_cold")) {
    return errs::Fail(read.error());
  }
  sync::MutexLock lock(mu_);
  const TenantState& st = tenants_[tenant];
  if (!st.entry) return std::vector<clock::Instant>{};
  return std::vector<clock::Instant>{st.entry->fetched_at};
}

errs::Result<void> CatalogCache::Invalidate(const ctx::Context& ctx, const tenant::ID& tenant) {
  if (tenant.IsZero()) return errs::Fail(UnknownTenant());
  sync::MutexLock lock(mu_);
  TenantState& st = tenants_[tenant];
  st.entry.reset();
  ++st.generation;
  st.blocked = true;
  if (store_) {
    auto deleted = store_->DeleteCatalogSnapshot(ctx, tenant);
    if (!deleted) return deleted;
  }
  if (!st.mutation) st.blocked = false;
  return {};
}

errs::Result<void> CatalogCache::Mutate(const ctx::Context& ctx, const tenant::ID& tenant,
                                        const MutationFunc& fn) {
  if (tenant.IsZero()) return errs::Fail(UnknownTenant());
  if (!fn) {
    return errs::Fail(
        apperr::Internal(errs::New("inventory: catalogue mutation needs a callback")));
  }
  std::shared_ptr<MutationFlight> flight;
  while (!flight) {
    if (errs::Error err = ctx.Err()) return errs::Fail(err);
    sync::MutexLock lock(mu_);
    TenantState& st = tenants_[tenant];
    if (st.mutation) {
      const std::shared_ptr<MutationFlight> running = st.mutation;
      lock.Unlock();
      if (errs::Error err = running->done.Wait(ctx)) return errs::Fail(err);
      continue;
    }
    flight = std::make_shared<MutationFlight>();
    st.mutation = flight;
    st.entry.reset();
    ++st.generation;
    st.blocked = true;
  }

  if (store_) {
    auto deleted = store_->DeleteCatalogSnapshot(ctx, tenant);
    if (!deleted) {
      {
        sync::MutexLock lock(mu_);
        TenantState& st = tenants_[tenant];
        if (st.mutation == flight) st.mutation.reset();
      }
      flight->done.Fire();
      return errs::Fail(apperr::Internal(deleted.error()));
    }
  }

  // The finish step runs on every way out, the callback's exceptions
  // included, with a context the caller can no longer cancel.
  struct Finisher {
    CatalogCache* cache;
    const ctx::Context& ctx;
    const tenant::ID& tenant;
    const std::shared_ptr<MutationFlight>& flight;
    ~Finisher() { cache->FinishMutation(ctx::WithoutCancel(ctx), tenant, flight); }
  } finisher{this, ctx, tenant, flight};
  return fn(ctx);
}

void CatalogCache::FinishMutation(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const std::shared_ptr<MutationFlight>& flight) {
  if (store_) {
    // The delete before the callback already emptied the store; a failure
    // here leaves at most what a concurrent writer put there, which the next
    // refresh replaces.
    errs::Discard(store_->DeleteCatalogSnapshot(ctx, tenant));
  }
  {
    sync::MutexLock lock(mu_);
    TenantState& st = tenants_[tenant];
    if (st.mutation != flight) return;
    st.entry.reset();
    ++st.generation;
    st.blocked = false;
    st.mutation.reset();
  }
  flight->done.Fire();
}

}  // namespace kalvento::domain::inventory
