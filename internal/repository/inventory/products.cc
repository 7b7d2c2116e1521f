/*
 * Keeps product records as encoded documents in one collection of the store and translates store
 * failures into application faults. Single reads pass through ReadProduct, which also yields the
 * version, and saves, creates and modifications end in Write, where the expected version decides
 * what may be overwritten. Lists are built page by page, decoded, sorted and, if a read cache was
 * named, kept there as one immutable shared vector.
 */
#include "internal/repository/inventory/products.h"

#include <memory>
#include <string>
#include <utility>

#include "internal/domain/inventory/text.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/inventory/codec.h"
#include "internal/repository/readcache/cache.h"
#include "internal/store/collections.h"
#include "internal/store/errors.h"
#include "internal/store/records.h"
#include "internal/store/tenant_check.h"

namespace kalvento::repository::inventory {
namespace {

namespace inv = domain::inventory;

constexpr int kPageSize = 200;

// Parsed once on first use; initialisation of a function-local static is thread-safe.
const store::Collection& ProductsCollection() {
  static const store::Collection collection = store::ParseCollection("products").value();
  return collection;
}

errs::Result<void> CheckKey(std::string_view key) {
  if (!inv::Blank(key)) return {};
  return errs::Fail(apperr::New("validation.required")
                        .WithParams(apperr::WithField(*apperr::FieldByName("key"), {})));
}

// "not found" as resource.not_found, anything else as internal.error.
errs::Error StoreFault(const errs::Error& err) {
  // Wrapping keeps the store's error in the chain, so errs::Is still finds kErrNotFound behind the
  // new code.
  if (errs::Is(err, store::kErrNotFound)) return apperr::New("resource.not_found").Wrap(err);
  return apperr::Internal(err);
}

}  // namespace

Products::Products(store::Store& st, readcache::Cache* copies) : st_(st), memo_(copies) {}

errs::Result<std::vector<inv::Product>> Products::All(const ctx::Context& ctx,
                                                      const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const std::vector<inv::Product>> shared, Shared(ctx, tenant));
  // Copies the vector, so the caller may change its list without touching the one other readers
  // share.
  return *shared;
}

errs::Result<std::shared_ptr<const std::vector<inv::Product>>> Products::Shared(
    const ctx::Context& ctx, const tenant::ID& tenant) {
  // Goes to the lookup before the first page is read and to KeepMade with the finished list, so
  // the two calls must stay on either side of the read.
  readcache::Cache::Ticket ticket;
  // A kept list is returned without any store call, so the tenant and the context have to be
  // checked here. If either check fails, the code goes on to the store read instead of answering
  // from the cache.
  if (memo_ != nullptr && store::RequireTenant(tenant) && !ctx.Err()) {
    if (auto kept = memo_->FindMade<std::vector<inv::Product>>(
            tenant, ProductsCollection().String(), "all", ticket)) {
      return kept;
    }
  }
  std::vector<inv::Product> products;
  std::string cursor;
  // With 450 records the pages hold 200, 200 and 50. An empty page ends the loop even if it
  // carries a cursor.
  while (true) {
    auto page = st_.Documents().List(ctx, tenant, ProductsCollection(),
                                     store::ListQuery{.limit = kPageSize, .after = cursor});
    if (!page) return errs::Fail(apperr::Internal(page.error()));
    for (const store::Record& record : page->records) {
      KV_ASSIGN_OR_RETURN(inv::Product p, DecodeProduct(record.payload, record.id));
      products.push_back(std::move(p));
    }
    if (page->records.empty() || page->next_cursor.empty()) break;
    cursor = std::move(page->next_cursor);
  }
  // Sorting has to come before the list is shared, because it is const from then on.
  inv::SortProducts(products);
  auto shared = std::make_shared<const std::vector<inv::Product>>(std::move(products));
  // Reached with a complete list only: a failed page or an undecodable record has already
  // returned.
  if (memo_ != nullptr) {
    memo_->KeepMade(tenant, ProductsCollection().String(), "all", shared, ticket);
  }
  return shared;
}

errs::Result<inv::Product> Products::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                         std::string_view key) {
  KV_ASSIGN_OR_RETURN(Read read, ReadProduct(ctx, tenant, key));
  return std::move(read.product);
}

errs::Result<Products::Read> Products::ReadProduct(const ctx::Context& ctx,
                                                   const tenant::ID& tenant, std::string_view key) {
  KV_TRY(CheckKey(key));
  auto record = st_.Documents().Get(ctx, tenant, ProductsCollection(), key);
  if (!record) return errs::Fail(StoreFault(record.error()));
  KV_ASSIGN_OR_RETURN(inv::Product product, DecodeProduct(record->payload, key));
  return Read{.product = std::move(product), .version = record->version};
}

errs::Result<void> Products::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view key) {
  KV_TRY(CheckKey(key));
  auto deleted = st_.Documents().Delete(ctx, tenant, ProductsCollection(), key);
  if (!deleted) return errs::Fail(StoreFault(deleted.error()));
  return {};
}

errs::Result<inv::Product> Products::Modify(const ctx::Context& ctx, const tenant::ID& tenant,
                                            std::string_view key, const Change& change) {
  // The version read here travels to Write. If another writer changes the record while change
  // runs, the Put is refused and nothing is retried; an error from change returns before any
  // write.
  KV_ASSIGN_OR_RETURN(Read read, ReadProduct(ctx, tenant, key));
  KV_ASSIGN_OR_RETURN(inv::Product changed, change(std::move(read.product)));
  // The record keeps its key whatever the change did to it.
  changed.key = std::string(key);
  KV_TRY(Write(ctx, tenant, changed, read.version));
  return changed;
}

errs::Result<void> Products::Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const inv::Product& product) {
  return Write(ctx, tenant, product, store::kAnyVersion);
}

errs::Result<void> Products::Create(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const inv::Product& product) {
  return Write(ctx, tenant, product, store::kCreateOnly);
}

errs::Result<void> Products::Write(const ctx::Context& ctx, const tenant::ID& tenant,
                                   const inv::Product& product, std::int64_t expected_version) {
  // Save and Create arrive without passing ReadProduct, so the key is checked here as well.
  KV_TRY(CheckKey(product.key));
  auto payload = EncodeProduct(product);
  if (!payload) return errs::Fail(apperr::Internal(payload.error()));
  auto written = st_.Documents().Put(ctx, tenant, ProductsCollection(),
                                     store::PutRequest{.id = product.key,
                                                       .payload = std::move(*payload),
                                                       .indexes = {},
                                                       .expected_version = expected_version});
  if (written) return {};
  // Not found counts as a conflict only under a positive expected version, as when a record read
  // by Modify is deleted before its Put. Otherwise it ends as internal.error below.
  if (errs::Is(written.error(), store::kErrAlreadyExists) ||
      errs::Is(written.error(), store::kErrVersionConflict) ||
      (expected_version > 0 && errs::Is(written.error(), store::kErrNotFound))) {
    return errs::Fail(apperr::New("resource.conflict")
                          .WithParams(apperr::MustParams({{"product", product.key}}))
                          .Wrap(written.error()));
  }
  return errs::Fail(apperr::Internal(written.error()));
}

}  // namespace kalvento::repository::inventory
