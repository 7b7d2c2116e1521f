#pragma once

// The local product records of every pharmacy as plain documents of the
// "products" collection, one per record under its key. Save writes
// unconditionally (the last Save wins), Create only creates and Modify only
// over the version it read.
// Every store failure but "not found" and "already exists" is answered as
// internal.error with the cause kept; a missing store as
// internal.unavailable. The tenant is checked by the store.

#include <memory>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/local_catalogue.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/store.h"

namespace kalvento::repository::readcache {
class Cache;
}  // namespace kalvento::repository::readcache

namespace kalvento::repository::inventory {

class Products final : public domain::inventory::ProductRepository {
 public:
  // copies is the read cache that st is layered over outside a
  // transaction (readcache::CachedStore::Over), named by whoever layered it;
  // what the repository makes of its reads is kept there. Null for any other
  // store, a transaction's among them: then every read decodes afresh.
  explicit Products(store::Store& st, readcache::Cache* copies = nullptr);

  // Every record, read in pages of 200 and sorted in German name order. One
  // record that cannot be decoded fails the whole list. Over the read cache
  // the decoded list is kept until a write of the collection: every order's
  // details join the whole catalogue.
  errs::Result<std::vector<domain::inventory::Product>> All(const ctx::Context& ctx,
                                                            const tenant::ID& tenant) override;
  // The kept decoded list itself over the read cache, else one read.
  errs::Result<std::shared_ptr<const std::vector<domain::inventory::Product>>> Shared(
      const ctx::Context& ctx, const tenant::ID& tenant) override;
  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            std::string_view key) override;
  errs::Result<domain::inventory::Product> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                               std::string_view key) override;
  errs::Result<void> Save(const ctx::Context& ctx, const tenant::ID& tenant,
                          const domain::inventory::Product& product) override;
  errs::Result<void> Create(const ctx::Context& ctx, const tenant::ID& tenant,
                            const domain::inventory::Product& product) override;
  errs::Result<domain::inventory::Product> Modify(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  std::string_view key,
                                                  const Change& change) override;

 private:
  struct Read {
    domain::inventory::Product product;
    std::int64_t version = 0;
  };
  // The record and the version it was read at.
  errs::Result<Read> ReadProduct(const ctx::Context& ctx, const tenant::ID& tenant,
                                 std::string_view key);
  errs::Result<void> Write(const ctx::Context& ctx, const tenant::ID& tenant,
                           const domain::inventory::Product& product,
                           std::int64_t expected_version);

  store::Store& st_;
  // The read cache beneath st_, where the decoded list is kept with the
  // copies of the collection; null when none was named.
  readcache::Cache* const memo_;
};

}  // namespace kalvento::repository::inventory
