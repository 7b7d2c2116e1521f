#pragma once

// The store as the repositories of rarely changed data see it: Get and List
// of the held collections answer from the cache when it has a copy, and a
// read that missed keeps its result. Reads inside a transaction, reads of
// other collections and every write go to the store beneath unchanged; a
// write through this layer forgets its collection's copies after it
// succeeded (after the commit inside a transaction), also where no change
// feed lies beneath. What a repository makes of the copies is kept in the
// same cache where whoever layers the store names the cache to the
// repositories it builds over this layer; a transaction's store is never
// named with it, so nothing made inside a transaction is kept.

#include <memory>
#include <set>
#include <string>

#include "internal/repository/readcache/cache.h"
#include "internal/store/forwarding.h"
#include "internal/store/store.h"

namespace kalvento::repository::readcache {

class CachedStore;

class CachedDocuments final : public store::ForwardingDocuments {
 public:
  CachedDocuments(store::Documents& inner, CachedStore& owner)
      : ForwardingDocuments(inner), owner_(owner) {}

  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            const store::Collection& collection, std::string_view id) override;
  errs::Result<store::Record> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const store::Collection& collection,
                                  std::string_view id) override;
  errs::Result<store::Page> List(const ctx::Context& ctx, const tenant::ID& tenant,
                                 const store::Collection& collection,
                                 const store::ListQuery& query) override;
  errs::Result<store::Record> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const store::Collection& collection,
                                  const store::PutRequest& request) override;

 private:
  CachedStore& owner_;
};

class CachedStore final : public store::ForwardingStore {
 public:
  // The layer over inner, owning it.
  static std::shared_ptr<CachedStore> Over(std::shared_ptr<store::Store> inner,
                                           std::shared_ptr<Cache> cache);

  store::Documents& Documents() override { return documents_; }
  store::Journal& Journal() override { return inner().Journal(); }
  errs::Result<void> InTx(const ctx::Context& ctx, const store::TxFunc& fn) override;

 private:
  friend class CachedDocuments;
  using Written = std::set<std::pair<tenant::ID, std::string>>;

  // written is null outside a transaction.
  CachedStore(std::shared_ptr<store::Store> owned, store::Store& inner,
              std::shared_ptr<Cache> cache, Written* written);
  std::unique_ptr<store::Store> WrapTx(store::Store& tx) override;
  // After a successful write: forgets at once, or at the commit.
  void Wrote(const tenant::ID& tenant, const store::Collection& collection);

  std::shared_ptr<Cache> cache_;
  Written* written_;
  CachedDocuments documents_;
};

}  // namespace kalvento::repository::readcache
