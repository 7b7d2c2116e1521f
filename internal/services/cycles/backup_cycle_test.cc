#include "internal/services/cycles/backup_cycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/apptest/test_support.h"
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

}  // namespace
}  // namespace kalvento::cycles
