#include "internal/services/cycles/backup_cycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/apptest/test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::cycles {
namespace {

class BackupCycleTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(BackupDir(data_.path()))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  app::apptest::TempDir data_;
};

TEST_F(BackupCycleTest, OneExportPerPharmacyDay) {
  ::chmod(data_.path().c_str(), 0700);
  // 23:30 in Berlin on 2 March, the same UTC day as the midnight an hour
  // later, which begins 3 March in Berlin.
  std::atomic<clock::Instant> now{*clock::ParseRFC3339("2026-03-02T22:30:00Z")};
  app::apptest::ManualTimers timers;
  auto capture = std::make_shared<logx::CaptureHandler>();
  auto cycle =
      NewBackupCycle({.private_installation = true,
                      .store = st_.get(),
                      .backup_dir = BackupDir(data_.path()),
                      .scopes = [](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
                        return std::vector<tenant::ID>{tenant::Platform()};
                      },
                      .zone = *clock::LoadZone("Europe/Berlin"),
                      .keys = *store::dump::Keys::FromMasterKey(std::string(32, 'k')),
                      .now = [&now] { return now.load(); },
                      .log = logx::Logger(capture),
                      .timer = timers.Factory()});
  ASSERT_NE(cycle, nullptr);
  auto [c, cancel] = ctx::WithCancel(ctx_);
  cycle->Start(c);
  EXPECT_EQ(timers.AwaitRequests(1)[0], std::chrono::hours(1));
  now = *clock::ParseRFC3339("2026-03-02T22:59:59Z");
  timers.Fire(1);
  timers.AwaitRequests(2);
  EXPECT_EQ(Files(), std::vector<std::string>{"daily-2026-03-02.dump"});
  now = *clock::ParseRFC3339("2026-03-02T23:00:00Z");
  timers.Fire(2);
  timers.AwaitRequests(3);
  cancel();
  cycle->Wait();
  EXPECT_EQ(Files(), (std::vector<std::string>{"daily-2026-03-02.dump", "daily-2026-03-03.dump"}));
  EXPECT_EQ(capture->Records().size(), 2u);
}

// Before the server's set-up there is nothing to export: the cycle says so
// once at INFO (never a WARN), looks again soon, and writes the first
// export right after the set-up rather than a whole period later.
TEST_F(BackupCycleTest, TheFirstExportFollowsTheSetUp) {
  ::chmod(data_.path().c_str(), 0700);
  std::atomic<bool> set_up{false};
  app::apptest::ManualTimers timers;
  auto capture = std::make_shared<logx::CaptureHandler>();
  auto cycle =
      NewBackupCycle({.private_installation = true,
                      .store = st_.get(),
                      .backup_dir = BackupDir(data_.path()),
                      .scopes = [&](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
                        if (!set_up.load()) return errs::Fail(apperr::New("setup.incomplete"));
                        return std::vector<tenant::ID>{tenant::Platform()};
                      },
                      .zone = *clock::LoadZone("Europe/Berlin"),
                      .keys = *store::dump::Keys::FromMasterKey(std::string(32, 'k')),
                      .now = [] { return *clock::ParseRFC3339("2026-03-02T10:00:00Z"); },
                      .log = logx::Logger(capture),
                      .timer = timers.Factory()});
  ASSERT_NE(cycle, nullptr);
  auto [c, cancel] = ctx::WithCancel(ctx_);
  cycle->Start(c);
  EXPECT_EQ(timers.AwaitRequests(1)[0], kSetupRecheck);
  timers.Fire(1);
  EXPECT_EQ(timers.AwaitRequests(2)[1], kSetupRecheck);
  EXPECT_FALSE(std::filesystem::exists(BackupDir(data_.path())) && !Files().empty());
  set_up = true;
  timers.Fire(2);
  EXPECT_EQ(timers.AwaitRequests(3)[2], kBackupCheckPeriod);
  cancel();
  cycle->Wait();
  EXPECT_EQ(Files(), std::vector<std::string>{"daily-2026-03-02.dump"});
  int waits = 0;
  for (const std::string& line : capture->Lines()) {
    EXPECT_EQ(line.find("level=WARN"), std::string::npos) << line;
    EXPECT_EQ(line.find("level=ERROR"), std::string::npos) << line;
    waits += line.find("level=INFO msg=\"backup: the daily export waits for the set-up") !=
             std::string::npos;
  }
  EXPECT_EQ(waits, 1);
}

}  // namespace
}  // namespace kalvento::cycles
