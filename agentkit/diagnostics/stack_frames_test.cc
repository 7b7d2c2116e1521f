#include "agentkit/diagnostics/stack_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agentkit/diagnostics/report.h"
#include "internal/platform/errs/errs.h"

// Outside the diagnostics namespace, whose own frames reports leave out.
namespace kalvento::stacksample {

[[gnu::noinline]] void FailInHandler() { throw errs::Panic("unexpected order state"); }

[[gnu::noinline]] errs::Panic Caught() {
  try {
    FailInHandler();
  } catch (const errs::Panic& p) {
    return p;
  }
  return errs::Panic("not thrown");
}

}  // namespace kalvento::stacksample

namespace kalvento::agentkit::diagnostics {
namespace {

TEST(ParseStackLineTest, Lines) {
  struct Case {
    const char* name;
    std::string line;
    bool frame;
    std::string function;
    std::string file;
    std::int64_t lineno;
  };
  const Case cases[] = {
      {"located frame", "#2 0x55bb2888e763 in ns::Orders::Accept(int) at /src/a/orders.cc:25", true,
       "ns::Orders::Accept", "/src/a/orders.cc", 25},
      {"unlocated frame", "#10 0x55bb288949de in main", true, "main", "", 0},
      {"unknown function", "#0 0x1f in ?? at lib.h:3", true, "??", "lib.h", 3},
      {"argument with parentheses, const method",
       "#3 0xA1 in ns::Run(std::function<void ()>) const at /x/run.cc:12", true, "ns::Run",
       "/x/run.cc", 12},
      {"lambda call operator",
       "#4 0x2 in ns::F()::{lambda(int)#1}::operator()(int) const at /x/f.cc:7", true,
       "ns::F()::{lambda(int)#1}::operator()", "/x/f.cc", 7},
      {"return type kept", "#3 0x3 in void t::Call<int>(int*, char const*)", true,
       "void t::Call<int>", "", 0},
      {"carriage return", "#1 0x2 in f() at a.cc:9\r", true, "f", "a.cc", 9},
      {"empty", "", false, "", "", 0},
      {"prose", "goroutine 1 [running]:", false, "", "", 0},
      {"no address", "#1 in f", false, "", "", 0},
      {"bad address", "#1 0xzz in f", false, "", "", 0},
      {"no function", "#1 0x12 in ", false, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StackLine> got = ParseStackLine(c.line);
    ASSERT_EQ(got.has_value(), c.frame);
    if (!got) continue;
    EXPECT_EQ(got->function, c.function);
    EXPECT_EQ(got->file, c.file);
    EXPECT_EQ(got->line, c.lineno);
  }
}

TEST(PanicStackFramesTest, KeepsOurLocatedFramesOutermostFirst) {
  const std::string text =
      "#0 0x10 in kalvento::errs::Stack::Capture(unsigned long) at /w/errs/stack.cc:20\n"
      "#1 0x11 in kalvento::orders::Check(int) at /w/kalvento-server/orders/check.cc:40\n"
      "#2 0x12 in boost::detail::helper() at /usr/include/boost/x.hpp:9\n"
      "#3 0x13 in kalvento::agentkit::httpserver::RecoverWithObserver(kalvento::logx::Logger, "
      "std::function<void ()>, std::function<void ()>)::{lambda(int)#1}::operator()(int) const "
      "at /w/agentkit/httpserver/recover.cc:61\n"
      "#4 0x14 in kalvento::api::Serve(kalvento::httpx::Request&) at /w/api/serve.h:7\n"
      "#5 0x15 in main\n";
  std::vector<Frame> frames = PanicStackFrames(text);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (Frame{"kalvento::api::Serve", "/w/api/serve.h", 7, 0}));
  EXPECT_EQ(frames[1],
            (Frame{"kalvento::orders::Check", "/w/kalvento-server/orders/check.cc", 40, 0}));
}

TEST(PanicStackFramesTest, RealPanicStack) {
  std::vector<Frame> frames = PanicStackFrames(stacksample::Caught().stack().Text());
  ASSERT_GE(frames.size(), 2u);
  const Frame& innermost = frames.back();
  EXPECT_EQ(innermost.function, "kalvento::stacksample::FailInHandler");
  EXPECT_TRUE(innermost.filename.ends_with("agentkit/diagnostics/stack_frames_test.cc"));
  EXPECT_GT(innermost.lineno, 0);
  EXPECT_EQ(frames[frames.size() - 2].function, "kalvento::stacksample::Caught");
  for (const Frame& f : frames) EXPECT_FALSE(f.filename.empty()) << f.function;
}

TEST(StackFramesTest, LeavesOutReportingMachinery) {
  const std::string text =
      "#0 0x1 in kalvento::agentkit::diagnostics::ErrorDetails(std::basic_string_view<char, "
      "std::char_traits<char> >, kalvento::errs::Error const&) at /w/report.cc:50\n"
      "#1 0x2 in kalvento::logx::Logger::Emit(int) const at /w/logx/logger.cc:30\n"
      "#2 0x3 in void kalvento::logx::Logger::Log<char [4]>(char const (&) [4]) const at "
      "/w/logx/logger.h:40\n"
      "#3 0x4 in kalvento::store::Put() at /w/store/put.cc:12\n"
      "#4 0x5 in ??\n"
      "#5 0x6 in main\n";
  std::vector<Frame> frames = StackFramesFromText(text);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (Frame{"main", "", 0, 0}));
  EXPECT_EQ(frames[1], (Frame{"", "", 0, 0}));
  EXPECT_EQ(frames[2], (Frame{"kalvento::store::Put", "/w/store/put.cc", 12, 0}));
}

bool HasDiagnosticsFrame(const std::vector<Frame>& frames) {
  for (const Frame& f : frames) {
    if (f.function.find("agentkit::diagnostics::") != std::string::npos) return true;
  }
  return false;
}

TEST(ErrorDetailsTest, WithoutFaultGetsTheCallersStack) {
  Details d = ErrorDetails("printer queue stalled", errs::Error());
  EXPECT_EQ(d.message, "printer queue stalled");
  ASSERT_EQ(d.exceptions.size(), 1u);
  EXPECT_EQ(d.exceptions[0].type, "Error");
  EXPECT_EQ(d.exceptions[0].value, "printer queue stalled");
  EXPECT_FALSE(d.exceptions[0].frames.empty());
  EXPECT_FALSE(HasDiagnosticsFrame(d.exceptions[0].frames));
}

TEST(ErrorDetailsTest, FaultChainMainExceptionLast) {
  const errs::Error base = errs::New("store: version conflict");
  errs::Error err = errs::Errorf("outer: %w", errs::Errorf("load: %w", base));
  Details d = ErrorDetails("request failed", err);
  ASSERT_EQ(d.exceptions.size(), 3u);
  EXPECT_EQ(d.exceptions[0].value, "store: version conflict");
  EXPECT_EQ(d.exceptions[1].value, "load: store: version conflict");
  EXPECT_EQ(d.exceptions[2].value, "outer: load: store: version conflict");
  for (const Exception& e : d.exceptions) EXPECT_FALSE(e.type.empty());
  EXPECT_TRUE(d.exceptions[0].frames.empty());
  EXPECT_FALSE(d.exceptions[2].frames.empty());

  errs::Error deep = base;
  for (int i = 0; i < 12; ++i) deep = errs::Errorf("w%d: %w", i, deep);
  Details long_chain = ErrorDetails("x", deep);
  ASSERT_EQ(long_chain.exceptions.size(), 8u);
  EXPECT_TRUE(long_chain.exceptions.back().value.starts_with("w11: "));
}

TEST(ErrorDetailsTest, CarriedPanicStackBecomesFrames) {
  errs::Error err = errs::Errorf("worker: %w", errs::FromPanic(stacksample::Caught()));
  Details d = ErrorDetails("task failed", err);
  ASSERT_EQ(d.exceptions.size(), 2u);
  EXPECT_EQ(d.exceptions[0].value, "panic: unexpected order state");
  ASSERT_FALSE(d.exceptions[0].frames.empty());
  EXPECT_EQ(d.exceptions[0].frames.back().function, "kalvento::stacksample::FailInHandler");
}

TEST(PanicDetailsTest, TextValueWithParsedStack) {
  EXPECT_EQ(PanicDetails(std::nullopt, "#0 0x1 in f at a.cc:1\n"), std::nullopt);

  std::optional<Details> d =
      PanicDetails("order 4711 for customer=Anna", stacksample::Caught().stack().Text());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->message, "HTTP handler panicked");
  ASSERT_EQ(d->exceptions.size(), 1u);
  EXPECT_EQ(d->exceptions[0].type, "panic(string)");
  EXPECT_EQ(d->exceptions[0].value, "order 4711 for [redacted]");
  ASSERT_FALSE(d->exceptions[0].frames.empty());
  EXPECT_EQ(d->exceptions[0].frames.back(),
            (Frame{"kalvento::stacksample::FailInHandler", "stack_frames_test.cc",
                   d->exceptions[0].frames.back().lineno, 0}));

  // A stack text without usable frames leaves the caller's stack in place.
  std::optional<Details> unparsed = PanicDetails("boom", "not a stack");
  ASSERT_TRUE(unparsed);
  EXPECT_FALSE(unparsed->exceptions[0].frames.empty());
}

}  // namespace
}  // namespace kalvento::agentkit::diagnostics
