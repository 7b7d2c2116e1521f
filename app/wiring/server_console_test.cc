// The console's sources over the runtime's real services, on a server bound
// to the pharmacy "nord": order locks held by two stations, staff PINs with
// real argon2id hashes, one refresh for concurrent callers, the recovery
// target on a second database of the test cluster.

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

namespace console = httpapi::console;
using servermanagement::shared_fixtures::FaultText;

class ServerConsoleSourcesTest : public servermanagement::shared_fixtures::SharedTest {
 protected:
  void SetUp() override {
    SharedTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    records_ = std::make_shared<const servermanagement::ReadRepository>(st_);
  }
  Records records_;
};

TEST_F(ServerConsoleSourcesTest, EverySourceWaitsForTheBinding) {
  auto reports = ConsoleReportsOf(records_, {});
  EXPECT_EQ(FaultText(reports->StaffStatus(ctx_).error()), "setup.incomplete");
  auto staff = ConsoleStaffOf(records_, gate_, nullptr);
  EXPECT_EQ(FaultText(staff->Staff(ctx_).error()), "internal.unavailable");
  auto sync = ConsoleSyncOf({.records = records_});
  auto status = sync->Status(ctx_);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_FALSE(status->bound);
  EXPECT_FALSE(status->snapshot);
  auto* refresh = dynamic_cast<console::ServerDataRefresh*>(sync.get());
  ASSERT_NE(refresh, nullptr);
  EXPECT_EQ(FaultText(refresh->Freshness(ctx_).error()), "setup.incomplete");
  EXPECT_EQ(FaultText(refresh->Refresh(ctx_).error()), "internal.unavailable");
}

TEST_F(ServerConsoleSourcesTest, AForcedReleaseIsLoggedOnlyWhenALockWasHeld) {
  Bind();
  std::shared_ptr<domain::stations::LockRegistry> registry = domain::stations::NewLockRegistry(
      repository::stations::NewOrderLocks(st_), runtime::MintLeaseID);
  const clock::Instant now = clock::Now();
  for (const auto& [order, station] :
       {std::pair{"A-100", "kasse-1"}, std::pair{"A-200", "kasse-2"}}) {
    auto claimed = registry->Claim(
        ctx_, Nord(), order,
        domain::stations::Holder{.station = *domain::stations::ParseStationID(station),
                                 .label = std::string("Kasse ") + station,
                                 .reason = "filling",
                                 .user_id = "acct-1",
                                 .user_name = "Anna"},
        now);
    ASSERT_TRUE(claimed) << claimed.error().Message();
  }
  auto log = std::make_shared<logx::CaptureHandler>();
  auto locks = ConsoleOrderLocksOf(
      records_, registry, [now] { return now; }, logx::Logger(log));
  auto listed = locks->List(ctx_);
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 2u);

  auto released = locks->Release(ctx_, "A-100");
  ASSERT_TRUE(released) << released.error().Message();
  EXPECT_TRUE(*released);
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_EQ(log->Lines()[0],
            "level=INFO msg=\"order lock released by the Server administration\" order=A-100 "
            "station=kasse-1 stationLabel=\"Kasse kasse-1\" user=acct-1 step=filling since=" +
                clock::FormatRFC3339Nano(now));
  auto again = locks->Release(ctx_, "A-100");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_FALSE(*again);
  EXPECT_EQ(log->Lines().size(), 1u);
  EXPECT_EQ(locks->List(ctx_)->size(), 1u);
}

TEST_F(ServerConsoleSourcesTest, StaffPINsAndPositions) {
  Bind();
  auto settings = std::make_shared<repository::settings::Repository>(st_);
  auto records = std::make_shared<repository::settings::StaffRecords>(settings);
  auto service = std::make_shared<domain::staff::Service>(records, records, std::nullopt);
  auto staff = ConsoleStaffOf(records_, gate_, service);
  const auto update = [&](std::string_view account, std::optional<std::string> pin,
                          std::vector<std::string> positions) {
    return staff->UpdatePIN(ctx_, account, pin, positions);
  };
  struct Case {
    std::string name;
    std::optional<std::string> pin;
    std::string outcome;
  };
  const Case pins[] = {
      {"three characters", "123", "validation.too_short with parameters"},
      {"thirty-three characters", std::string(33, '1'), "validation.too_long with parameters"},
      {"thirty-two characters", std::string(32, '1'), "ok"},
      {"four characters of two bytes", "ääää", "ok"},
  };
  for (const Case& c : pins) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(servermanagement::shared_fixtures::ResultText(update("acct-1", c.pin, {})),
              c.outcome);
  }
  // Positions: known ones once each, in their order; no PIN keeps the hash.
  auto kept = update("acct-1", std::nullopt, {"pharmacist", "filling", "filling", "courier"});
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_FALSE(kept->removed);
  EXPECT_EQ(kept->entry.positions, (std::vector<std::string>{"filling", "pharmacist"}));
  EXPECT_TRUE(kept->entry.has_pin);
  auto listed = staff->Staff(ctx_);
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], kept->entry);
  // An empty PIN without positions removes the entry, also when none was.
  for (const char* account : {"acct-1", "acct-2"}) {
    SCOPED_TRACE(account);
    auto removed = update(account, "", {});
    ASSERT_TRUE(removed) << removed.error().Message();
    EXPECT_TRUE(removed->removed);
  }
  EXPECT_TRUE(staff->Staff(ctx_)->empty());
  EXPECT_EQ(FaultText(update("   ", "1234", {}).error()),
            "request.missing_parameter with parameters");
}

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

TEST_F(ServerConsoleSourcesTest, ConcurrentRefreshesRunOnce) {
  Bind();
  auto refresher = std::make_shared<HeldRefresher>();
  httpapi::AnalyticsDeps analytics;
  analytics.refresh = refresher;
  auto sync = ConsoleSyncOf({.records = records_, .analytics = analytics});
  auto* refresh = dynamic_cast<console::ServerDataRefresh*>(sync.get());
  ASSERT_NE(refresh, nullptr);
  errs::Result<void> first, second;
  std::jthread one([&] { first = refresh->Refresh(ctx_); });
  while (refresher->runs.load() == 0) std::this_thread::yield();
  std::jthread two([&] { second = refresh->Refresh(ctx_); });
  // The second caller is waiting once it found the running refresh; the
  // jobs view tells of it meanwhile.
  if (auto jobs = refresh->Jobs(ctx_); jobs) {
    EXPECT_TRUE(jobs->refreshing);
  }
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
  auto target = ConsoleRecoveryTargetOf(records_, std::make_shared<const ossl::SecretBytes>(key),
                                        dir.Join("recovery"));
  const console::RecoveryDatabase database{spare.Host(), spare.Owner(), spare.OwnerPassword(),
                                           spare.Name()};
  auto found = target->Discover(ctx_, {database.host, database.user, database.password});
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_NE(std::find(found->begin(), found->end(), spare.Name()), found->end());

  // An empty database the login can prepare is a target.
  EXPECT_TRUE(target->Probe(ctx_, database, true));
  auto saved = target->Save(ctx_, database, true);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->database_name, spare.Name());
  auto status = target->Status(ctx_);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_TRUE(status->configured);

  // Once it holds the platform scope's data it is none.
  auto dsn = pgdsn::FromFields(database.host, database.user, database.password, database.name);
  ASSERT_TRUE(dsn);
  auto st = installation::OpenNativeSetupStore(ctx_, *dsn, key, /*owner_runtime=*/true);
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_TRUE(store::postgres::Preparation(**st).PrepareSelfRuntime(ctx_));
  ASSERT_TRUE((*st)->Documents().Put(
      ctx_, tenant::Platform(), Settings(),
      {.id = "server-management", .payload = "{}", .expected_version = store::kAnyVersion}));
  installation::CloseNativeSetupStore(*st);
  EXPECT_EQ(FaultText(target->Probe(ctx_, database, true).error()), "resource.conflict");

  const console::RecoveryDatabase wrong{spare.Host(), spare.Owner(), "not-the-password",
                                        spare.Name()};
  EXPECT_EQ(FaultText(target->Discover(ctx_, {wrong.host, wrong.user, wrong.password}).error()),
            "database.authentication_failed");
}

}  // namespace
}  // namespace kalvento::app::wiring
