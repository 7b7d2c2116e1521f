// A fresh demonstration, before its set-up, tells what its cycles wait for
// once each, at INFO, and warns of nothing: no pharmacy is named yet, and
// no setting is the remedy but the set-up itself.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/apptest/runtime_store_test_support.h"
#include "app/wiring/new_handler.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::app::wiring {
namespace {

using SetupWaitTest = apptest::MigratedStoreTest;

TEST_F(SetupWaitTest, AFreshDemonstrationSaysOnceWhatEachCycleWaitsFor) {
  const auto log = std::make_shared<logx::CaptureHandler>(logx::Level::kInfo);
  auto built = NewHandler(Options{.config = RuntimeConfig(true), .logger = logx::Logger(log)});
  ASSERT_TRUE(built) << built.error().Message();
  const std::vector<std::string> waits = {
      "data refresh: waits for the set-up",
      "analytics: the day rollups wait for the set-up",
      "retention: waits for the set-up",
      "prescription automation: waits for the set-up",
  };
  const auto count = [&](const std::string& text) {
    int n = 0;
    for (const std::string& line : log->Lines()) n += line.find(text) != std::string::npos;
    return n;
  };
  // Every cycle makes its first pass at once.
  for (int i = 0; i < 300; ++i) {
    bool all = true;
    for (const std::string& w : waits) all = all && count(w) > 0;
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(built->runtime->Close());
  for (const std::string& w : waits) {
    SCOPED_TRACE(w);
    EXPECT_EQ(count(w), 1);
  }
  for (const std::string& line : log->Lines()) {
    EXPECT_EQ(line.find("KALVENTO_PHARMACY"), std::string::npos) << line;
    if (line.find("no pharmacy until its set-up") != std::string::npos) {
      EXPECT_FALSE(line.starts_with("level=WARN")) << line;
    }
  }
}

}  // namespace
}  // namespace kalvento::app::wiring
