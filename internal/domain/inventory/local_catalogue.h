#pragma once

// The service over the pharmacy's local product records: listing, lookup by
// key or PZN, a summary, manufacturer options, manual creation, enrichment,
// removal, and the synchronisations that feed the records from outside data.
// It keeps no state and no cache: every call reads the store.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/catalog.h"
#include "internal/domain/inventory/product.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::inventory {

// The store of the local product records.
class ProductRepository {
 public:
  virtual ~ProductRepository() = default;
  // Every record of the pharmacy, in SortProducts order.
  virtual errs::Result<std::vector<Product>> All(const ctx::Context& ctx,
                                                 const tenant::ID& tenant) = 0;
  // The same records, shared by the readers as long as they stay the same
  // where the repository keeps them (the same object until a write); by
  // default a list of the caller's own.
  virtual errs::Result<std::shared_ptr<const std::vector<Product>>> Shared(
      const ctx::Context& ctx, const tenant::ID& tenant) {
    KV_ASSIGN_OR_RETURN(std::vector<Product> all, All(ctx, tenant));
    return std::make_shared<const std::vector<Product>>(std::move(all));
  }
  // An unknown key gives resource.not_found.
  virtual errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view key) = 0;
  // An unknown key gives resource.not_found.
  virtual errs::Result<Product> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view key) = 0;
  // Writes the record under its key, replacing any stored one.
  virtual errs::Result<void> Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const Product& product) = 0;
  // Writes the record only when its key is free; a taken key gives
  // resource.conflict with the parameter product = the key.
  virtual errs::Result<void> Create(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const Product& product) = 0;
  // Reads the record, hands it to change and writes the result under the
  // version read. An unknown key gives resource.not_found; a record written
  // or removed in between refuses the write with resource.conflict (the
  // parameter product = the key), so a concurrent change is never
  // overwritten. A failure of change is returned unchanged.
  using Change = std::function<errs::Result<Product>(Product)>;
  virtual errs::Result<Product> Modify(const ctx::Context& ctx, const tenant::ID& tenant,
                                       std::string_view key, const Change& change) = 0;
};

struct CatalogueSummary {
  int products = 0;
  int active = 0;
  // Records with both a sale and a purchase price.
  int priced = 0;
  double average_margin_percent = 0;
  bool average_margin_known = false;
  friend bool operator==(const CatalogueSummary&, const CatalogueSummary&) = default;
};

// What a synchronisation did.
struct SyncCounts {
  int scanned = 0;
  int created = 0;
  int updated = 0;
  int skipped = 0;
  friend bool operator==(const SyncCounts&, const SyncCounts&) = default;
};

// The counts reached and the error that ended the run, if any.
struct [[nodiscard]] SyncResult {
  SyncCounts counts;
  errs::Error err;
};

class LocalCatalogue {
 public:
  explicit LocalCatalogue(std::shared_ptr<ProductRepository> repo);

  // Every operation first checks the tenant: one that fails the tenant
  // validation gives tenant.unknown before the store is touched.
  errs::Result<std::vector<Product>> All(const ctx::Context& ctx, const tenant::ID& tenant) const;
  // All, shared where the repository keeps it (ProductRepository::Shared).
  errs::Result<std::shared_ptr<const std::vector<Product>>> Shared(const ctx::Context& ctx,
                                                                   const tenant::ID& tenant) const;
  errs::Result<Product> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                            std::string_view key) const;
  errs::Result<Product> ByPZN(const ctx::Context& ctx, const tenant::ID& tenant,
                              std::string_view pzn) const;
  errs::Result<CatalogueSummary> Summary(const ctx::Context& ctx, const tenant::ID& tenant) const;
  errs::Result<std::vector<std::string>> ManufacturerOptions(const ctx::Context& ctx,
                                                             const tenant::ID& tenant) const;
  // Creates the record only when its key is free (resource.conflict with
  // product = the key otherwise, also when another creation wins a race).
  errs::Result<Product> CreateManual(const ctx::Context& ctx, const tenant::ID& tenant,
                                     const ManualProductInput& input, clock::Instant now) const;
  // An enrichment that states nothing returns the stored record unwritten.
  errs::Result<Product> UpdateLocal(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view key, const LocalEnrichment& enrichment,
                                    clock::Instant now) const;
  errs::Result<void> Remove(const ctx::Context& ctx, const tenant::ID& tenant,
                            std::string_view key) const;

  // Creates or merges one record per input (matched by product key); inputs
  // without key are skipped. The first store failure ends the run with the
  // counts so far; what was written stays written.
  SyncResult SyncCatalog(const ctx::Context& ctx, const tenant::ID& tenant,
                         std::span<const CatalogProduct> entries, clock::Instant now) const;
  SyncResult SyncOrderItems(const ctx::Context& ctx, const tenant::ID& tenant,
                            std::span<const OrderItemFields> items, clock::Instant now) const;
  // Matches rows by PZN digits, then by folded name, over all records read
  // once; writes the created records, then the updated ones. A failure
  // answers zero counts.
  SyncResult SyncGoodsManagement(const ctx::Context& ctx, const tenant::ID& tenant,
                                 std::span<const GoodsManagementRow> rows,
                                 clock::Instant now) const;

 private:
  errs::Result<Product> Fetch(const ctx::Context& ctx, const tenant::ID& tenant,
                              std::string_view key) const;
  // Saves fresh when its key is unknown (created = true), else step applied
  // to the stored record.
  errs::Result<bool> Merge(const ctx::Context& ctx, const tenant::ID& tenant,
                           const std::function<Product(Product)>& step, const Product& fresh) const;
  template <class Input, class Build, class Apply>
  SyncResult SyncByKey(const ctx::Context& ctx, const tenant::ID& tenant,
                       std::span<const Input> inputs, clock::Instant now, Build build,
                       Apply apply) const;

  std::shared_ptr<ProductRepository> repo_;
};

// The record whose PZN has the query's digits: resource.not_found for none
// (or a query without digits), inventory.product_ambiguous with pzn = the
// digits for several.
errs::Result<Product> FindByPZN(std::span<const Product> products, std::string_view pzn);

CatalogueSummary SummarizeProducts(std::span<const Product> products);

// Producers, manufacturers and suppliers, trimmed, each text once, in German
// name order.
std::vector<std::string> ManufacturerOptions(std::span<const Product> products);

// German name order; equal names by key, names folding alike by their bytes.
void SortProducts(std::vector<Product>& products);

// The records to update and to create for goods-management rows. Records
// matched by several rows are listed once per row.
struct GoodsManagementSync {
  std::vector<Product> updated;
  std::vector<Product> created;
};
GoodsManagementSync SyncFromGoodsManagement(std::span<const Product> products,
                                            std::span<const GoodsManagementRow> rows,
                                            clock::Instant now);

}  // namespace kalvento::domain::inventory
