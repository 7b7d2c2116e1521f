#pragma once

// A migrated database of the test's own and a runtime configuration over it,
// for the tests that open the whole runtime.

#include <string>
#include <utility>

#include "app/apptest/test_support.h"
#include "app/startup/config.h"
#include "internal/config/config.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/ossl/secret.h"
#include "internal/store/postgres/store_test_support.h"

namespace kalvento::app::apptest {

class MigratedStoreTest : public store::postgres::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto bare = OpenURL(URL());
    ASSERT_TRUE(bare) << bare.error().Message();
    ASSERT_TRUE((*bare)->Migrate(ctx::Background()));
    ASSERT_TRUE((*bare)->Close());
  }

  // The test's database, a fixed master key and the data and log folders
  // in the test's temporary directory.
  startup::Config RuntimeConfig(bool demo = false) const {
    config::Config inner;
    inner.database.dsn = URL();
    inner.master_key = ossl::SecretBytes(std::string(32, 'k'));
    inner.data_dir = dir_.Join("data");
    inner.log_dir = dir_.Join("log");
    inner.demo = demo;
    return startup::Config(std::move(inner));
  }

  TempDir dir_;
};

}  // namespace kalvento::app::apptest
