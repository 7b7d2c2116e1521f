#pragma once

// A product-type repository that passes every call to another and lets a
// test step in: once just before the first creation, save or delete reaches
// the store, and on every read of a current product type.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "internal/domain/products/service.h"

namespace kalvento::domain::products::fixtures {

class HookedRepository final : public ProductTypeRepository {
 public:
  HookedRepository(std::shared_ptr<ProductTypeRepository> inner,
                   std::function<void()> before_first_write, std::function<void()> on_get = nullptr)
      : inner_(std::move(inner)),
        before_first_write_(std::move(before_first_write)),
        on_get_(std::move(on_get)) {}

  errs::Result<void> Archive(const ctx::Context& c, const tenant::ID& t,
                             const ProductType& pt) override {
    return inner_->Archive(c, t, pt);
  }
  errs::Result<ProductType> Create(const ctx::Context& c, const tenant::ID& t, const Key& k,
                                   const CreationFunc& make) override {
    Writing();
    return inner_->Create(c, t, k, make);
  }
  errs::Result<void> Delete(
      const ctx::Context& c, const tenant::ID& t, const Key& k,
      const std::function<errs::Result<void>(const ProductType&)>& removable) override {
    Writing();
    return inner_->Delete(c, t, k, removable);
  }
  errs::Result<std::optional<ProductType>> Get(const ctx::Context& c, const tenant::ID& t,
                                               const Key& k) override {
    auto got = inner_->Get(c, t, k);
    if (on_get_) on_get_();
    return got;
  }
  errs::Result<std::vector<ProductType>> List(const ctx::Context& c, const tenant::ID& t) override {
    return inner_->List(c, t);
  }
  errs::Result<std::int64_t> NextDocumentSequence(const ctx::Context& c, const tenant::ID& t,
                                                  const Key& k) override {
    return inner_->NextDocumentSequence(c, t, k);
  }
  errs::Result<void> Save(const ctx::Context& c, const tenant::ID& t,
                          const ProductType& pt) override {
    Writing();
    return inner_->Save(c, t, pt);
  }
  errs::Result<std::vector<ProductType>> Superseded(const ctx::Context& c, const tenant::ID& t,
                                                    const Key& k) override {
    return inner_->Superseded(c, t, k);
  }

 private:
  // Called by one test thread at a time where it is set.
  void Writing() {
    if (before_first_write_) std::exchange(before_first_write_, nullptr)();
  }

  std::shared_ptr<ProductTypeRepository> inner_;
  std::function<void()> before_first_write_;
  std::function<void()> on_get_;
};

}  // namespace kalvento::domain::products::fixtures
