#pragma once

// The product types of every pharmacy in the collection "product-types": the
// current product type of each key, archived copies of superseded released
// ones, and a document-sequence counter per key. A released product type is
// never silently overwritten.

#include <memory>

#include "internal/domain/products/service.h"
#include "internal/store/store.h"

namespace kalvento::repository::products {

class ProductTypeRepository final : public domain::products::ProductTypeRepository {
 public:
  // A missing store is a programming error.
  explicit ProductTypeRepository(store::Store& st);

  // One unconditional write outside any transaction, whatever the status.
  errs::Result<void> Archive(const ctx::Context& c, const tenant::ID& tenant,
                             const domain::products::ProductType& pt) override;
  // The counter, the archived copy and the new current record are written in
  // one transaction serialised with the key's sequence allocations.
  errs::Result<domain::products::ProductType> Create(
      const ctx::Context& c, const tenant::ID& tenant, const domain::products::Key& key,
      const domain::products::CreationFunc& make) override;
  // Archived copies and the counter stay.
  errs::Result<void> Delete(
      const ctx::Context& c, const tenant::ID& tenant, const domain::products::Key& key,
      const std::function<errs::Result<void>(const domain::products::ProductType&)>& removable)
      override;
  errs::Result<std::optional<domain::products::ProductType>> Get(
      const ctx::Context& c, const tenant::ID& tenant, const domain::products::Key& key) override;
  // In the store's listing order, oldest record first.
  errs::Result<std::vector<domain::products::ProductType>> List(const ctx::Context& c,
                                                                const tenant::ID& tenant) override;
  errs::Result<std::int64_t> NextDocumentSequence(const ctx::Context& c, const tenant::ID& tenant,
                                                  const domain::products::Key& key) override;
  errs::Result<void> Save(const ctx::Context& c, const tenant::ID& tenant,
                          const domain::products::ProductType& pt) override;
  errs::Result<std::vector<domain::products::ProductType>> Superseded(
      const ctx::Context& c, const tenant::ID& tenant, const domain::products::Key& key) override;

 private:
  store::Store& st_;
};

std::unique_ptr<ProductTypeRepository> NewProductTypeRepository(store::Store& st);

}  // namespace kalvento::repository::products
