#pragma once

// What the tests of the order detail readers share.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/inventory/product.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::orderdetails::orderdetailstest {

namespace inventory = domain::inventory;

// A product list held in memory; only All is used.
class FakeProducts final : public inventory::ProductRepository {
 public:
  errs::Result<std::vector<inventory::Product>> All(const ctx::Context&,
                                                    const tenant::ID&) override {
    if (fail) return errs::Fail(fail);
    return products;
  }
  // The kept list when one is set, as a repository over the read cache
  // shares it until a write.
  errs::Result<std::shared_ptr<const std::vector<inventory::Product>>> Shared(
      const ctx::Context& c, const tenant::ID& tenant) override {
    if (fail || !shared) return ProductRepository::Shared(c, tenant);
    return shared;
  }
  errs::Result<void> Delete(const ctx::Context&, const tenant::ID&, std::string_view) override {
    return errs::Fail(errs::New("unused"));
  }
  errs::Result<inventory::Product> Get(const ctx::Context&, const tenant::ID&,
                                       std::string_view) override {
    return errs::Fail(errs::New("unused"));
  }
  errs::Result<void> Save(const ctx::Context&, const tenant::ID&,
                          const inventory::Product&) override {
    return errs::Fail(errs::New("unused"));
  }
  errs::Result<void> Create(const ctx::Context&, const tenant::ID&,
                            const inventory::Product&) override {
    return errs::Fail(errs::New("unused"));
  }
  errs::Result<inventory::Product> Modify(const ctx::Context&, const tenant::ID&, std::string_view,
                                          const Change&) override {
    return errs::Fail(errs::New("unused"));
  }
  std::vector<inventory::Product> products{};
  std::shared_ptr<const std::vector<inventory::Product>> shared{};
  errs::Error fail{};
};

}  // namespace kalvento::integrations::orderdetails::orderdetailstest
