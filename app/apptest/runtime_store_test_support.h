#pragma once

// A migrated database of the test's own and a runtime configuration over it,
// for the tests that open the whole runtime.

#include <string>
#include <utility>

#include "app/apptest/test_support.h"
#include "internal/kernel/config/config.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/setup_test_support.h"
#include "internal/services/startup/config.h"
#include "internal/store/postgres/store_test_support.h"

namespace kalvento::app::apptest {

// The completed set-up record of the pharmacy "nord", with an account link
// and a partner access that name no real host.
inline setup::Config NordPharmacyRecord() { return setup::fixtures::NordRecord(); }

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
    return startup::Config(InnerConfig(demo));
  }
  // A demonstration as the configuration loader makes one: every device not
  // configured is its simulator.
  startup::Config DemonstrationConfig() const {
    config::Config inner = InnerConfig(/*demo=*/true);
    inner.integrations = inner.integrations.WithDemoDevices();
    return startup::Config(std::move(inner));
  }

  TempDir dir_;

 private:
  config::Config InnerConfig(bool demo) const {
    config::Config inner;
    inner.database.dsn = URL();
    inner.master_key = ossl::SecretBytes(std::string(32, 'k'));
    inner.data_dir = dir_.Join("data");
    inner.log_dir = dir_.Join("log");
    inner.demo = demo;
    return inner;
  }
};

}  // namespace kalvento::app::apptest
