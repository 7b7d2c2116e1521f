#pragma once

// The product-type store over the store layered as the application layers
// it, on a PostgreSQL schema of the test's own, with a service and a gate
// over it.

#include <memory>
#include <string>

#include "internal/domain/products/products_test_support.h"
#include "internal/domain/products/service.h"
#include "internal/repository/products/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::products::fixtures {

namespace pd = domain::products;

class ProductTypeStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = NewProductTypeRepository(*st_);
    service_ = Service(pd::fixtures::InternalOnly());
  }

  std::shared_ptr<const pd::TypeService> Service(pd::Verifiers verifiers) {
    return pd::NewTypeService(repo_, pd::fixtures::ReleaseSigner(), std::move(verifiers),
                              pd::fixtures::Berlin())
        .value();
  }

  void PutRaw(const std::string& id, const std::string& payload) {
    LayeredStoreTest::PutRaw(nord_, collection_, id, payload);
  }
  std::string Raw(const std::string& id) {
    auto got = st_->Documents().Get(ctx_, nord_, collection_, id);
    return got ? got->payload : got.error().Message();
  }

  static pd::Key K(std::string_view text) { return pd::ParseKey(text).value(); }

  // A stored product type of the key and sequence, open or released.
  pd::ProductType Typed(std::string_view key, std::int64_t sequence, bool released = false) {
    pd::ProductType pt = pd::NewProductType(pd::fixtures::SampleInput(std::string(key)), now_,
                                            pd::fixtures::Berlin(), sequence, nullptr)
                             .value();
    if (released) {
      pt = pd::Release(nord_, "Dr. A", pd::fixtures::ReleaseSigner().get(), now_, pt).value();
    }
    return pt;
  }

  const tenant::ID& nord_ = pd::fixtures::Nord();
  const clock::Instant now_ = pd::fixtures::At("2026-03-05T09:00:00Z");
  const store::Collection collection_ = store::ParseCollection("product-types").value();
  std::shared_ptr<ProductTypeRepository> repo_;
  std::shared_ptr<const pd::TypeService> service_;
};

}  // namespace kalvento::repository::products::fixtures
