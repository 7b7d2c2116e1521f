#pragma once

// The snapshot store the tests of the partner-data sources write to: the
// foreign-snapshot repository over a layered store of the test's own schema.

#include <memory>

#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::integrations::foreignsnapshots::testing {

class SnapshotStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ =
        std::make_shared<repository::foreigncache::Repository>(repository::foreigncache::New(*st_));
    store_ = NewForeignSnapshotStore(repo_).value();
  }

  std::shared_ptr<repository::foreigncache::Repository> repo_;
  std::shared_ptr<ForeignSnapshotStore> store_;
};

}  // namespace kalvento::integrations::foreignsnapshots::testing
