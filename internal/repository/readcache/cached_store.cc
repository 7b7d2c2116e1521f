/*
 * Answers document reads from a shared cache and clears a collection's copies after writes. A read
 * first asks the cache, which fills in a ticket; on a miss the store is asked and its answer is
 * offered back with that same ticket. Put and Delete report to CachedStore::Wrote, which forgets
 * at once or notes the collection in a set that the outermost InTx works through when the
 * transaction beneath has returned. A non-null set pointer marks a layer as being inside a
 * transaction.
 */
#include "internal/repository/readcache/cached_store.h"

#include <utility>

#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::repository::readcache {
namespace {

// What the store checks before any read, so that a copy answers a read the
// store would refuse with the same fault.
errs::Result<void> Check(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_TRY(store::RequireTenant(tenant));
  if (auto err = ctx.Err()) return errs::Fail(err);
  return {};
}

}  // namespace

errs::Result<store::Record> CachedDocuments::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                                 const store::Collection& collection,
                                                 std::string_view id) {
  Cache& cache = *owner_.cache_;
  // Inside a transaction the shared cache is neither read nor filled: it would miss the
  // transaction's own writes, or keep a value that is later rolled back.
  if (owner_.written_ != nullptr || !cache.Holds(collection.String())) {
    return inner().Get(ctx, tenant, collection, id);
  }
  KV_TRY(Check(ctx, tenant));
  // The ticket must be filled before the store is read. If a write forgets the collection in
  // between, the older answer still goes to this caller but is not kept.
  Cache::Ticket ticket;
  if (auto copy = cache.FindRecord(tenant, collection.String(), id, ticket)) {
    // The outer optional says whether the cache knows the answer, the inner one whether the
    // document exists.
    if (!*copy) {
      return errs::Fail(errs::Errorf("%w: %s/%s", store::kErrNotFound, collection.String(), id));
    }
    return **std::move(copy);
  }
  auto read = inner().Get(ctx, tenant, collection, id);
  if (read) {
    cache.KeepRecord(tenant, collection.String(), id, *read, ticket);
  } else if (errs::Is(read.error(), store::kErrNotFound)) {
    // Only not found is remembered as absence; after another error the next read asks the store
    // again.
    cache.KeepRecord(tenant, collection.String(), id, std::nullopt, ticket);
  }
  return read;
}

errs::Result<store::Page> CachedDocuments::List(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const store::Collection& collection,
                                                const store::ListQuery& query) {
  Cache& cache = *owner_.cache_;
  if (owner_.written_ != nullptr || !cache.Holds(collection.String())) {
    return inner().List(ctx, tenant, collection, query);
  }
  KV_TRY(Check(ctx, tenant));
  Cache::Ticket ticket;
  if (auto copy = cache.FindPage(tenant, collection.String(), query, ticket)) {
    return *std::move(copy);
  }
  auto read = inner().List(ctx, tenant, collection, query);
  if (read) cache.KeepPage(tenant, collection.String(), query, *read, ticket);
  return read;
}

errs::Result<void> CachedDocuments::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                           const store::Collection& collection,
                                           std::string_view id) {
  auto result = inner().Delete(ctx, tenant, collection, id);
  // A failed removal may still have removed (a lost answer): forget anyway.
  owner_.Wrote(tenant, collection);
  return result;
}

errs::Result<store::Record> CachedDocuments::Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                                 const store::Collection& collection,
                                                 const store::PutRequest& request) {
  auto result = inner().Put(ctx, tenant, collection, request);
  // Runs on failure too, as in Delete: needless forgetting costs one more read, a stale copy would
  // be served.
  owner_.Wrote(tenant, collection);
  return result;
}

std::shared_ptr<CachedStore> CachedStore::Over(std::shared_ptr<store::Store> inner,
                                               std::shared_ptr<Cache> cache) {
  // Taken before the call, because argument order is unspecified and the move could empty inner
  // first.
  store::Store& ref = *inner;
  return std::shared_ptr<CachedStore>(
      new CachedStore(std::move(inner), ref, std::move(cache), nullptr));
}

CachedStore::CachedStore(std::shared_ptr<store::Store> owned, store::Store& inner,
                         std::shared_ptr<Cache> cache, Written* written)
    : ForwardingStore(std::move(owned), inner),
      cache_(std::move(cache)),
      written_(written),
      documents_(inner.Documents(), *this) {}

std::unique_ptr<store::Store> CachedStore::WrapTx(store::Store& tx) {
  return std::unique_ptr<store::Store>(new CachedStore(nullptr, tx, cache_, written_));
}

errs::Result<void> CachedStore::InTx(const ctx::Context& ctx, const store::TxFunc& fn) {
  // The enclosing InTx owns the set. Forgetting here, before the outer commit, would let a read
  // outside cache the old state again.
  if (written_ != nullptr) return ForwardingStore::InTx(ctx, fn);
  Written written;
  auto result = inner().InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
    CachedStore layer(nullptr, tx, cache_, &written);
    return fn(layer);
  });
  // Even a failed commit may have committed: forget what was written.
  for (const auto& [tenant, collection] : written) cache_->Forget(tenant, collection);
  return result;
}

void CachedStore::Wrote(const tenant::ID& tenant, const store::Collection& collection) {
  if (!cache_->Holds(collection.String())) return;
  if (written_ == nullptr) {
    cache_->Forget(tenant, collection.String());
    return;
  }
  // Being a set, it turns several writes to one collection into a single Forget.
  written_->emplace(tenant, collection.String());
}

}  // namespace kalvento::repository::readcache
