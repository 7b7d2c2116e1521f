#pragma once

// The sources the stock screens read: the lots of a pharmacy, its catalogue
// and, for the filling bench, both from one source that may also answer from
// what it has cached alone. Implemented at the shop edge.

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/inventory/catalog.h"
#include "internal/domain/inventory/catalog_cache.h"
#include "internal/domain/inventory/expiry.h"
#include "internal/domain/inventory/kind.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::inventory {

// Which lots to read; the empty query asks for every lot.
struct BatchQuery {
  std::string product_id{};
  std::vector<Kind> kinds{};
  friend bool operator==(const BatchQuery&, const BatchQuery&) = default;
};

class BatchSource {
 public:
  virtual ~BatchSource() = default;
  virtual errs::Result<std::vector<Batch>> Batches(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   const BatchQuery& query) = 0;
};

class CatalogueSource {
 public:
  virtual ~CatalogueSource() = default;
  // The pharmacy's catalogue; null when there is none.
  virtual errs::Result<std::shared_ptr<const Catalog>> Snapshot(const ctx::Context& ctx,
                                                                const tenant::ID& tenant) = 0;
};

// The filling bench's source of products and lots.
class FillingSource : public BatchSource, public CatalogueSource {
 public:
  // The same source answering from its caches only (lots of a product not
  // cached yet give data.snapshot_cold); null when it keeps no cache.
  virtual std::shared_ptr<FillingSource> LocalFilling() { return nullptr; }
};

// The catalogue cache as a catalogue source: it never fetches, and answers
// data.snapshot_cold until a refresh or a persisted snapshot filled it.
class CachedCatalogue final : public CatalogueSource {
 public:
  explicit CachedCatalogue(std::shared_ptr<CatalogCache> cache) : cache_(std::move(cache)) {}
  errs::Result<std::shared_ptr<const Catalog>> Snapshot(const ctx::Context& ctx,
                                                        const tenant::ID& tenant) override {
    return cache_->Read(ctx, tenant);
  }

 private:
  std::shared_ptr<CatalogCache> cache_;
};

}  // namespace kalvento::domain::inventory
