// The console's sources the runtime supplies, on a server bound to the
// pharmacy "nord": one refresh for concurrent callers, the recovery target
// on a second database of the test cluster.

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/apptest/native_installation_test_support.h"
#include "app/installation/native_server_setup_probe.h"
#include "app/runtime/demonstration.h"
#include "app/wiring/server_console_sources.h"
#include "internal/domain/staff/service.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/settings/staff_records.h"
#include "internal/repository/stations/order_locks.h"
#include "internal/services/server/servermanagement/shared_test_support.h"
#include "internal/store/postgres/preparation.h"

namespace kalvento::app::wiring {
namespace {

using servermanagement::shared_fixtures::FaultText;

using ServerConsoleSourcesTest = servermanagement::shared_fixtures::SharedTest;

// Lets the first refresh run until a second caller waits for it.
class HeldRefresher final : public domain::analytics::Refresher {
 public:
  errs::Result<void> Refresh(const ctx::Context&, const tenant::ID& tenant) override {
    ++runs;
    asked = tenant.String();
    release.wait();
    return {};
  }
  std::atomic<int> runs = 0;
  std::string asked;
  std::latch release{1};
};

TEST_F(ServerConsoleSourcesTest, TheRefreshWaitsForTheBinding) {
  auto refresh = ServerDataRefreshOf(records_, std::make_shared<HeldRefresher>(), {});
  EXPECT_EQ(FaultText(refresh->Refresh(ctx_).error()), "internal.unavailable");
  Bind();
  // Bound, but without a partner refresh there is nothing to run.
  EXPECT_EQ(FaultText(ServerDataRefreshOf(records_, nullptr, {})->Refresh(ctx_).error()),
            "internal.unavailable");
}

TEST_F(ServerConsoleSourcesTest, ConcurrentRefreshesRunOnce) {
  Bind();
  auto refresher = std::make_shared<HeldRefresher>();
  auto refresh = ServerDataRefreshOf(records_, refresher, {});
  errs::Result<void> first, second;
  std::jthread one([&] { first = refresh->Refresh(ctx_); });
  while (refresher->runs.load() == 0) std::this_thread::yield();
  std::jthread two([&] { second = refresh->Refresh(ctx_); });
  // The second caller is waiting once it found the running refresh; the
  // pages tell of it meanwhile.
  EXPECT_TRUE(refresh->Refreshing(Nord()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  refresher->release.count_down();
  one.join();
  two.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(refresher->runs.load(), 1);
  EXPECT_EQ(refresher->asked, "nord");
}

TEST_F(ServerConsoleSourcesTest, TheRecoveryTargetOnTheTestCluster) {
  apptest::NativeInstallDatabase spare("t111_");
  if (!spare.Ready()) GTEST_SKIP() << "the test cluster's superuser login is not reachable";
  Bind();
  const std::string key(32, 'k');
  apptest::TempDir dir;
  const recoverytarget::Database database{{spare.Host(), spare.Owner(), spare.OwnerPassword()},
                                          spare.Name()};
  auto spare_dsn =
      pgdsn::FromFields(spare.Host(), spare.Owner(), spare.OwnerPassword(), spare.Name());
  ASSERT_TRUE(spare_dsn);
  const auto make = [&](std::string live) {
    return RecoveryTargetOf(records_, std::make_shared<const ossl::SecretBytes>(key),
                            dir.Join("recovery"), std::move(live));
  };
  // The database this server runs on is listed as such and is no target.
  auto on_spare = make(*spare_dsn);
  auto listed = on_spare->Discover(ctx_, database.connection);
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_NE(std::find(listed->begin(), listed->end(),
                      recoverytarget::Found{.name = spare.Name(), .use = "live"}),
            listed->end());
  EXPECT_NE(std::find(listed->begin(), listed->end(),
                      recoverytarget::Found{.name = "postgres", .use = "maintenance"}),
            listed->end());
  EXPECT_EQ(FaultText(on_spare->Probe(ctx_, database, true).error()),
            "resource.conflict with parameters");
  EXPECT_EQ(FaultText(on_spare->Probe(ctx_, {database.connection, "postgres"}, true).error()),
            "resource.conflict with parameters");

  auto target = make("postgres://kalvento:pw@db.example/kalvento");
  auto found = target->Discover(ctx_, database.connection);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_NE(std::find(found->begin(), found->end(), recoverytarget::Found{.name = spare.Name()}),
            found->end());

  // An empty database the login can prepare is a target.
  EXPECT_TRUE(target->Probe(ctx_, database, true));
  auto saved = target->Save(ctx_, database, true);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->database_name, spare.Name());
  auto status = target->Current(ctx_);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_TRUE(status->configured);

  // Once it holds the bound pharmacy's data it is none.
  const recoverytarget::Connection& at = database.connection;
  auto dsn = pgdsn::FromFields(at.host, at.user, at.password, database.name);
  ASSERT_TRUE(dsn);
  auto st = installation::OpenNativeSetupStore(ctx_, *dsn, key, /*owner_runtime=*/true);
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_TRUE(store::postgres::Preparation(**st).PrepareSelfRuntime(ctx_));
  ASSERT_TRUE((*st)->Documents().Put(
      ctx_, Nord(), Settings(),
      {.id = "settings", .payload = "{}", .expected_version = store::kAnyVersion}));
  installation::CloseNativeSetupStore(*st);
  EXPECT_EQ(FaultText(target->Probe(ctx_, database, true).error()),
            "resource.conflict with parameters");

  EXPECT_EQ(
      FaultText(target->Discover(ctx_, {spare.Host(), spare.Owner(), "not-the-password"}).error()),
      "database.authentication_failed");
}

}  // namespace
}  // namespace kalvento::app::wiring
