#include "internal/platform/logfile/console_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvento::logfile {
namespace {

using namespace std::chrono_literals;

std::string Failed(int id, std::string_view code, std::string_view status = "503") {
  return "time=T" + std::to_string(id) + " level=ERROR msg=request method=GET path=/api/v1/x" +
         " requestId=r" + std::to_string(id) + " status=" + std::string(status) +
         " code=" + std::string(code) + " error=\"store: ownership lost\"\n";
}

struct Console {
  std::vector<std::string> lines;
  std::chrono::steady_clock::time_point now{};
  ConsoleFold fold{[this](std::string_view run) -> errs::Result<void> {
                     std::size_t at = 0;
                     while (at < run.size()) {
                       const std::size_t end = run.find('\n', at);
                       lines.emplace_back(run.substr(at, end - at));
                       at = end + 1;
                     }
                     return {};
                   },
                   [this] { return now; }, 60s};
  void Write(const std::string& run) { ASSERT_TRUE(fold.Write(run)); }
};

TEST(ConsoleFold, OneLinePerCauseWithTheCountOfItsRepeats) {
  Console c;
  std::string run;
  for (int i = 0; i < 700; ++i) run += Failed(i, "database.restart_required");
  c.Write(run);
  // Successes in between pass and change nothing.
  c.Write("time=S level=INFO msg=request status=200\n");
  for (int i = 0; i < 200; ++i) {
    c.Write(Failed(1000 + i, "internal.unavailable") +
            Failed(2000 + i, "database.restart_required"));
  }
  ASSERT_EQ(c.lines.size(), 4u) << ::testing::PrintToString(c.lines);
  EXPECT_EQ(c.lines[0] + "\n", Failed(0, "database.restart_required"));
  EXPECT_EQ(c.lines[1], "time=S level=INFO msg=request status=200");
  // The next cause first says how often the one before came again.
  EXPECT_EQ(c.lines[2],
            "time=T1000 level=ERROR msg=repeated times=699 of=request status=503 "
            "code=database.restart_required");
  EXPECT_EQ(c.lines[3] + "\n", Failed(1000, "internal.unavailable"));

  // While a cause keeps coming, it says its count once a window; one that
  // stayed away for the window says its last count and is forgotten.
  for (int k = 1; k <= 7; ++k) {
    c.now += 10s;
    c.Write(Failed(5000 + k, "database.restart_required"));
  }
  ASSERT_EQ(c.lines.size(), 6u) << ::testing::PrintToString(c.lines);
  EXPECT_EQ(c.lines[4],
            "time=T5006 level=ERROR msg=repeated times=205 of=request status=503 "
            "code=database.restart_required");
  EXPECT_EQ(c.lines[5],
            "time=T5006 level=ERROR msg=repeated times=199 of=request status=503 "
            "code=internal.unavailable");

  // Back after the window, a cause is new again; a line without code or
  // status is told apart by its error.
  c.now += 61s;
  c.Write("time=U level=WARN msg=\"cycle failed\" error=\"store: x y\"\n");
  c.Write("time=V level=WARN msg=\"cycle failed\" error=\"store: x y\"\n");
  c.Write(Failed(6000, "database.restart_required"));
  ASSERT_EQ(c.lines.size(), 10u) << ::testing::PrintToString(c.lines);
  EXPECT_EQ(c.lines[6],
            "time=U level=ERROR msg=repeated times=2 of=request status=503 "
            "code=database.restart_required");
  EXPECT_EQ(c.lines[7], "time=U level=WARN msg=\"cycle failed\" error=\"store: x y\"");
  EXPECT_EQ(c.lines[8],
            "time=T6000 level=WARN msg=repeated times=1 of=\"cycle failed\" error=\"store: x y\"");
  EXPECT_EQ(c.lines[9] + "\n", Failed(6000, "database.restart_required"));
}

TEST(ConsoleFold, ARunShowsItsLinesInTheirOrderWhereverOneIsLeftOutOrAdded) {
  const std::string ok_a = "time=A level=INFO msg=request status=200\n";
  const std::string ok_b = "time=B level=INFO msg=request status=204\n";
  const std::string warn = "time=W level=WARN msg=\"cycle failed\" error=x\n";
  const std::string told = "time=A level=WARN msg=repeated times=1 of=\"cycle failed\" error=x\n";
  struct Case {
    const char* name;
    std::string earlier;  // a run written before, whose causes are known
    std::string run;
    std::string shown;
  };
  const Case cases[] = {
      {"every line passes", "", ok_a + ok_b + ok_a, ok_a + ok_b + ok_a},
      {"a repeat in the middle", warn, ok_a + warn + ok_b, ok_a + ok_b},
      {"a repeat first and last", warn, warn + ok_a + ok_b + warn, ok_a + ok_b},
      {"a new cause after passing lines", "", ok_a + warn + ok_b, ok_a + warn + ok_b},
      {"only repeats", warn, warn + warn, ""},
      {"a count told before a new cause", warn + warn,
       ok_a + Failed(1, "database.restart_required") + ok_b,
       ok_a + "time=T1 level=WARN msg=repeated times=1 of=\"cycle failed\" error=x\n" +
           Failed(1, "database.restart_required") + ok_b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown;
    const char* shown_at = nullptr;
    auto now = std::chrono::steady_clock::time_point{};
    ConsoleFold fold(
        [&](std::string_view out) -> errs::Result<void> {
          shown.assign(out);
          shown_at = out.data();
          return {};
        },
        [&] { return now; }, 60s);
    if (!c.earlier.empty()) {
      ASSERT_TRUE(fold.Write(c.earlier));
    }
    shown.clear();
    ASSERT_TRUE(fold.Write(c.run));
    EXPECT_EQ(shown, c.shown);
    // A run shown whole is handed on as it came, not copied.
    if (c.shown == c.run) {
      EXPECT_EQ(shown_at, c.run.data());
    }
  }
  // A count the window asks for comes before the run's own lines.
  std::string shown;
  auto now = std::chrono::steady_clock::time_point{};
  ConsoleFold fold(
      [&](std::string_view out) -> errs::Result<void> {
        shown.assign(out);
        return {};
      },
      [&] { return now; }, 60s);
  ASSERT_TRUE(fold.Write(warn + warn));
  now += 61s;
  ASSERT_TRUE(fold.Write(ok_a + ok_b));
  EXPECT_EQ(shown, told + ok_a + ok_b);
}

}  // namespace
}  // namespace kalvento::logfile
