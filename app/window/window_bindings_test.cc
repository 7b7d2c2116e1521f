#include <gtest/gtest.h>

#include "app/window/handoff_flag.h"
#include "app/window/window_logger.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/logx/text_handler.h"

namespace kalvento::app::window {
namespace {

TEST(WindowHandoffFlagTest, ATakeAnswersTrueOncePerMark) {
  const BoundObject bound = BoundFlag(std::make_shared<Flag>());
  EXPECT_EQ(bound.package, "handoff");
  EXPECT_EQ(bound.type, "Flag");
  ASSERT_EQ(bound.methods.size(), 2u);
  const auto call = [&](std::size_t method) { return bound.methods[method].call({}).value(); };
  EXPECT_EQ(call(1), "false") << "nothing marked";
  call(0);
  call(0);
  EXPECT_EQ(call(1), "true");
  EXPECT_EQ(call(1), "false") << "taken already";
}

TEST(WindowLoggerTest, EachMethodLogsAtItsLevel) {
  auto capture = std::make_shared<logx::CaptureHandler>();
  int ended = 0;
  const Logger log(logx::Logger(capture), nullptr, [&] { ++ended; });
  log.Print("print");
  log.Trace("trace");
  log.Debug("debug");
  log.Info("info");
  log.Warning("warning");
  log.Error("error");
  log.Fatal("fatal");
  EXPECT_EQ(capture->Lines(),
            (std::vector<std::string>{"level=INFO msg=print", "level=DEBUG msg=trace",
                                      "level=DEBUG msg=debug", "level=INFO msg=info",
                                      "level=WARN msg=warning", "level=ERROR msg=error",
                                      "level=ERROR msg=fatal"}));
  EXPECT_EQ(ended, 1);
}

TEST(WindowLoggerTest, FatalEndsTheProcessWithStatusOneAfterTheLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int flushed = 0;
        const Logger log(logx::Logger(std::make_shared<logx::TextHandler>(logx::StderrWriter())),
                         [&] { ++flushed; });
        log.Fatal("the web view is gone");
      },
      testing::ExitedWithCode(1), "level=ERROR msg=\"the web view is gone\"");
}

}  // namespace
}  // namespace kalvento::app::window
