#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/logx/text_handler.h"
#include "internal/protocols/window/handoff_flag.h"
#include "internal/protocols/window/window_logger.h"

namespace kalvento::window {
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

TEST(WindowBoundCallTest, OnlyWellFormedCallsReachTheOperationTheyName) {
  const std::vector<BoundObject> bound = {
      BoundFlag(std::make_shared<Flag>()),
      {.package = "hand", .type = "offFlag", .methods = {{.name = "Take"}}},
  };
  struct Case {
    const char* name;
    std::string message;
    const char* finds;  // the object whose Take it finds; "" none; nullptr refused
  };
  const Case cases[] = {
      {"a call", R"({"id":1,"object":"handoff.Flag","method":"Take","args":[]})", "handoff"},
      {"the dot splits package and type",
       R"({"id":1,"object":"hand.offFlag","method":"Take","args":[]})", "hand"},
      {"no such object", R"({"id":1,"object":"handoffFlag","method":"Take","args":[]})", ""},
      {"no such operation", R"({"id":1,"object":"handoff.Flag","method":"take","args":[]})", ""},
      {"no id", R"({"object":"handoff.Flag","method":"Take","args":[]})", nullptr},
      {"a fractional id", R"({"id":1.5,"object":"handoff.Flag","method":"Take","args":[]})",
       nullptr},
      {"arguments not a list", R"({"id":1,"object":"handoff.Flag","method":"Take","args":{}})",
       nullptr},
      {"not an object", "[1]", nullptr},
      {"not JSON", "{", nullptr},
      {"over the limit",
       R"({"id":1,"object":"handoff.Flag","method":"Take","args":[")" +
           std::string(kBoundCallLimit, 'x') + R"("]})",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = DecodeBoundCall(c.message);
    if (c.finds == nullptr) {
      ASSERT_FALSE(call);
      EXPECT_TRUE(apperr::HasCode(call.error(), "request.invalid_parameter"));
      continue;
    }
    ASSERT_TRUE(call) << call.error().Message();
    EXPECT_EQ(call->id, 1);
    const BoundMethod* found = FindBoundMethod(bound, *call);
    if (*c.finds == '\0') {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found,
                c.finds == std::string("handoff") ? &bound[0].methods[1] : &bound[1].methods[0]);
    }
  }
}

TEST(WindowBoundCallTest, ARefusedCallIsAnsweredUnderItsIdWhenItNamesOne) {
  EXPECT_EQ(BoundCallID(R"({"id":7,"object":1})"), 7);
  EXPECT_EQ(BoundCallID(R"({"id":1,"args":[")" + std::string(kBoundCallLimit, 'x') + R"("]})"), 1);
  EXPECT_EQ(BoundCallID(R"({"id":9007199254740991})"), 9007199254740991);
  EXPECT_EQ(BoundCallID(R"({"id":9007199254740992})"), std::nullopt);
  EXPECT_EQ(BoundCallID(R"({"id":"7"})"), std::nullopt);
  EXPECT_EQ(BoundCallID(R"({"object":"handoff.Flag"})"), std::nullopt);
  EXPECT_EQ(BoundCallID("[7]"), std::nullopt);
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
}  // namespace kalvento::window
