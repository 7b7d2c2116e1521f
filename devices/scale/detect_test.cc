// Detection and port resolution against simulated balances behind real
// pseudo-terminals, each set to one baud rate.

#include "devices/scale/detect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "devices/scale/errors.h"
#include "devices/scale/scale_test_support.h"
#include "devices/scale/serial.h"
#include "devices/scale/simulator.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::scale {
namespace detect_test {

using fixtures::BridgeOptions;
using fixtures::G;
using fixtures::Named;

using namespace std::chrono_literals;

// A simulated balance of one dialect on a pseudo-terminal linked at
// dir/name.
struct Balance {
  // The bridge is built from sim, and members are initialised in declaration order, so sim has to
  // stay the first of the two.
  std::shared_ptr<Simulator> sim;
  fixtures::Bridge bridge;

  // The simulator is settled at 12.5 g before the bridge exposes it. The port's name is also its
  // file name in dir, so ListSerialPorts(dir) can find it.
  Balance(const std::string& dir, std::string_view name, std::string_view dialect,
          BridgeOptions options)
      : sim(fixtures::SettledSimulator(dialect, G("12.5"))),
        bridge(sim, dir + "/" + std::string(name), options) {}
};

// Records the rate of every port opened, then opens it for real.
struct CountingDial {
  sync::Mutex mu;
  // Entries read port@rate, in the order of the open calls.
  std::vector<std::string> opened KV_GUARDED_BY(mu);

  // The returned function holds a pointer to this object, so the CountingDial must outlive every
  // detector made with it. The entry is added before SerialDial runs, so a port that fails to open
  // is recorded too.
  DialFunc dial() {
    return [this](const ctx::Context& c, SerialConfig cfg) {
      {
        // The inner block releases mu before the port is opened; only the list needs the lock.
        sync::MutexLock lock(mu);
        opened.push_back(cfg.port + "@" + std::to_string(cfg.baud_rate));
      }
      return SerialDial(c, std::move(cfg));
    };
  }
  std::vector<std::string> Opened() {
    sync::MutexLock lock(mu);
    return opened;
  }
};

// Zero windows and null functions select the defaults: 300 ms quiet, 700 ms answer, the system
// clock and SniffSleep. A refused configuration throws, which gtest reports as a failure of the
// calling test.
Detector Make(DialFunc dial = nullptr, std::vector<Dialect> dialects = {}, int baud_rate = 0) {
  auto d = NewSerialDetector(std::move(dial), std::move(dialects), baud_rate, 0ns, 0ns, nullptr,
                             nullptr);
  if (!d) throw std::logic_error(d.error().Message());
  return std::move(*d);
}

// A line every 80 ms fits several times into the 300 ms quiet window, so the balance is known
// before any request is due. The blank and the tab around the path check the trimming.
TEST(Detect, AStreamingMTSICSBalanceIsKnownFromTheQuietWindow) {
  fixtures::TempDir dir;
  Balance b(dir.path(), "ttyUSB0", "mtsics", {.baud_rate = 9600, .stream_every = 80ms});
  auto d = Make().Detect(ctx::Background(), " " + b.bridge.path() + "\t");
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_EQ(d->port, b.bridge.path());
  EXPECT_TRUE(d->found);
  EXPECT_EQ(d->evidence, Evidence::kReading);
  // mtsics and kcp read the line alike; the first of them is named.
  EXPECT_EQ(d->dialect, "mtsics");
  EXPECT_TRUE(d->reading.HasValue());
  EXPECT_EQ(d->reading.value.unit(), Unit::kGram);
  // Equal counts mean that nothing arrived after the listening phase, which agrees with the empty
  // command list below.
  EXPECT_EQ(d->bytes, d->unsolicited);
  EXPECT_GT(d->unsolicited, 0);
  EXPECT_TRUE(b.bridge.Commands().empty());
}

// This balance sends nothing by itself, so the evidence can only come from the answer to a
// request. The reading ends the search: the SI request never reaches the bridge.
TEST(Detect, AnSBIBalanceAnswersItsRequest) {
  fixtures::TempDir dir;
  Balance b(dir.path(), "ttyUSB0", "sbi", {.baud_rate = 9600});
  auto d = Make().Detect(ctx::Background(), b.bridge.path());
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_EQ(d->evidence, Evidence::kReading);
  EXPECT_EQ(d->dialect, "sbi");
  EXPECT_EQ(d->reading.String(), "12.500 g stable gross") << d->line;
  EXPECT_EQ(d->unsolicited, 0);
  EXPECT_EQ(b.bridge.Commands(), std::vector<std::string>{"\x1bP\r\n"});
}

// The default rates make two attempts, 9600 and then 1200. The first yields 100 bytes of noise for
// each of its two requests; the second gets an acknowledgement followed by the weight line.
TEST(Detect, APNJBalanceIsFoundAtTwelveHundredPastItsAcknowledgement) {
  fixtures::TempDir dir;
  Balance b(dir.path(), "ttyUSB0", "pnj", {.baud_rate = 1200, .noise_bytes = 100});
  CountingDial dial;
  auto d = Make(dial.dial()).Detect(ctx::Background(), b.bridge.path());
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_EQ(d->evidence, Evidence::kReading);
  EXPECT_EQ(d->dialect, "pnj");
  // A00 only acknowledges O8. Taking it as the answer would end the attempt before the weight line
  // that follows.
  EXPECT_NE(d->line, "A00");
  EXPECT_EQ(dial.Opened(),
            (std::vector<std::string>{b.bridge.path() + "@9600", b.bridge.path() + "@1200"}));
  // The noise answering the sbi and mtsics requests at 9600 counts too.
  EXPECT_GT(d->bytes, 200 + static_cast<std::int64_t>(d->line.size()));
  EXPECT_EQ(b.bridge.Commands(), (std::vector<std::string>{"\x1bP\r\n", "SI\r\n", "O8\r\n"}));
}

// ES does not fit the weight line, which must begin with S and a blank, yet it still identifies
// the dialect. Only mtsics is configured, so the replaced reply is the one to its own SI request.
TEST(Detect, AnMTSICSSyntaxErrorIsAFrame) {
  fixtures::TempDir dir;
  Balance b(dir.path(), "ttyUSB0", "mtsics", {.baud_rate = 9600});
  b.bridge.ReplaceNextReply("ES\r\n");
  auto d = Make(nullptr, {Named("mtsics")}).Detect(ctx::Background(), b.bridge.path());
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_EQ(d->evidence, Evidence::kFrame);
  EXPECT_TRUE(d->found);
  EXPECT_EQ(d->dialect, "mtsics");
  EXPECT_EQ(d->line, "ES");
  EXPECT_FALSE(d->reading.HasValue());
}

// The balance is set to 2400, which neither default rate matches, so each answer is 40 bytes of
// noise. With a line end the noise completes a line and gives kLine; without one no line completes
// and the evidence stays kNone, though the bytes are still counted.
TEST(Detect, NoiseAtTheWrongRateIsNoBalance) {
  struct Case {
    bool line_end;
    Evidence evidence;
  };
  for (const Case& tc : {Case{true, Evidence::kLine}, Case{false, Evidence::kNone}}) {
    SCOPED_TRACE(tc.line_end);
    fixtures::TempDir dir;
    Balance b(dir.path(), "ttyUSB0", "mtsics",
              {.baud_rate = 2400, .noise_line_end = tc.line_end, .noise_bytes = 40});
    auto d = Make().Detect(ctx::Background(), b.bridge.path());
    ASSERT_TRUE(d.has_value()) << d.error().Message();
    EXPECT_EQ(d->evidence, tc.evidence);
    EXPECT_FALSE(d->found);
    EXPECT_EQ(d->dialect, "");
    EXPECT_GT(d->bytes, 0);
  }
}

// With the rate fixed at 1200 all dialects share one opened port. Three requests go out for four
// dialects because mtsics and kcp both use SI. The noise lines that come back match no frame and
// so do not stop the remaining requests.
TEST(Detect, AFixedRateSendsEveryRequestInOneAttempt) {
  fixtures::TempDir dir;
  Balance b(dir.path(), "ttyUSB0", "mtsics", {.baud_rate = 9600, .noise_line_end = true});
  CountingDial dial;
  auto d = Make(dial.dial(), {}, 1200).Detect(ctx::Background(), b.bridge.path());
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_FALSE(d->found);
  EXPECT_EQ(dial.Opened(), std::vector<std::string>{b.bridge.path() + "@1200"});
  EXPECT_EQ(b.bridge.Commands(), (std::vector<std::string>{"\x1bP\r\n", "O8\r\n", "SI\r\n"}));
}

TEST(Detect, RefusesWhatItCannotDo) {
  EXPECT_TRUE(
      errs::Is(NewDetector(nullptr, {}, 0, 0ns, 0ns, nullptr, nullptr).error(), kErrInvalidConfig));
  // The rate is checked when the detector is built, before any port is named.
  auto odd = NewSerialDetector(nullptr, {}, 1234, 0ns, 0ns, nullptr, nullptr);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().Message(),
            "scale: invalid configuration: 1234 baud cannot be set on this platform");
  auto blank = Make().Detect(ctx::Background(), "  ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_TRUE(errs::Is(blank.error(), kErrInvalidConfig));
  fixtures::TempDir dir;
  // A port that does not exist is an error, unlike a port that opens and stays silent, which gives
  // a Detection with found false.
  auto missing = Make().Detect(ctx::Background(), dir.path() + "/ttyUSB7");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(errs::Is(missing.error(), kErrDisconnected)) << missing.error().Message();
}

TEST(Detect, FramingKeepsOnlyCompletedLines) {
  // The first CR completes a line and the LF after it is swallowed, a lone CR completes ES, and
  // "part" has no terminator and is dropped.
  EXPECT_EQ(FrameAll("S S 1 g\r\nES\rpart"), (std::vector<std::string>{"S S 1 g", "ES"}));
  // 600 characters exceed the 512-byte limit, so framing stops there: "a" was already complete and
  // is kept, "b" is lost.
  EXPECT_EQ(FrameAll("a\n" + std::string(600, 'x') + "\nb\n"), std::vector<std::string>{"a"});
  EXPECT_TRUE(MatchesFrame("kcp", "EL"));
  EXPECT_TRUE(MatchesFrame("sbi", "N     +    12.500 g "));
  // After the number PNJ has two unit characters, one filler and one status character; " g  S" is
  // one character too long.
  EXPECT_FALSE(MatchesFrame("pnj", "+    12.500 g  S"));
  EXPECT_TRUE(IsNetworkAddress("balance.local:4001"));
  EXPECT_FALSE(IsNetworkAddress("COM3"));
  // A colon alone does not make a network address: a drive letter has one too.
  EXPECT_FALSE(IsNetworkAddress("C:\\dev\\x"));
}

// A network address succeeds with an empty resolution and opens no port.
TEST(Resolve, NothingToResolveForANetworkBalance) {
  CountingDial dial;
  auto r = Make(dial.dial()).Resolve(ctx::Background(), " 10.0.0.5:4001 ", "", {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->port, "");
  EXPECT_FALSE(r->configured || r->swept_one || r->swept_several);
  EXPECT_TRUE(dial.Opened().empty());
}

// "PNJ" names no dialect exactly, so all of them stay candidates and the balance is recognised as
// mtsics. "pnj" leaves only that dialect, which this balance does not speak, and the result is an
// empty resolution rather than an error.
TEST(Resolve, OnlyAnExactDialectNameNarrowsTheDetector) {
  fixtures::TempDir dir;
  Balance b(dir.path(), "ttyUSB0", "mtsics", {.baud_rate = 9600, .stream_every = 80ms});
  auto upper = Make().Resolve(ctx::Background(), b.bridge.path(), "PNJ", {});
  ASSERT_TRUE(upper.has_value()) << upper.error().Message();
  EXPECT_TRUE(upper->configured);
  EXPECT_EQ(upper->port, b.bridge.path());
  EXPECT_EQ(upper->dialect, "mtsics");
  auto lower = Make().Resolve(ctx::Background(), b.bridge.path(), "pnj", {});
  ASSERT_TRUE(lower.has_value()) << lower.error().Message();
  EXPECT_FALSE(lower->configured);
  EXPECT_EQ(lower->port, "");
}

TEST(Resolve, SweepsTheOtherPortsWhenTheConfiguredOneIsGone) {
  fixtures::TempDir dir;
  Balance one(dir.path(), "ttyUSB1", "sbi", {.baud_rate = 9600});
  // Nothing is linked at this path, so the configured port cannot answer and the sweep has to
  // decide.
  const std::string gone = dir.path() + "/ttyUSB0";
  auto ports = ListSerialPorts(dir.path());
  ASSERT_TRUE(ports.has_value());
  ASSERT_EQ(ports->size(), 1u);
  auto r = Make().Resolve(ctx::Background(), gone, "sbi", *ports);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_FALSE(r->configured);
  EXPECT_TRUE(r->swept_one);
  EXPECT_EQ(r->port, one.bridge.path());
  EXPECT_EQ(r->dialect, "sbi");

  // The first balance is still attached, so two ports answer now. The dialect is left empty in the
  // next call so that both sbi and mtsics are candidates.
  Balance two(dir.path(), "ttyUSB2", "mtsics", {.baud_rate = 9600});
  ports = ListSerialPorts(dir.path());
  ASSERT_TRUE(ports.has_value());
  ASSERT_EQ(ports->size(), 2u);
  r = Make().Resolve(ctx::Background(), gone, "", *ports);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->swept_several);
  EXPECT_FALSE(r->swept_one);
  EXPECT_EQ(r->port, "");
  EXPECT_EQ(r->dialect, "");

  // The configured port itself is not swept again, whatever its case.
  std::string shouting = one.bridge.path();
  // The cast to unsigned char is required: toupper is undefined for negative values other than
  // EOF, which a plain char may hold.
  for (char& ch : shouting) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  CountingDial dial;
  r = Make(dial.dial()).Resolve(ctx::Background(), shouting, "", {{one.bridge.path(), "x"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->port, "");
  // The listed port equals the configured one except for case, so it is left out of the sweep and
  // only the configured spelling is opened.
  EXPECT_EQ(dial.Opened(), std::vector<std::string>{shouting + "@9600"});
}

// Neither port exists, yet the error must be the cancellation and not a disconnected port or an
// empty resolution.
TEST(Resolve, AnEndedContextEndsIt) {
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  fixtures::TempDir dir;
  auto r = Make().Resolve(c, dir.path() + "/ttyUSB0", "", {{dir.path() + "/ttyUSB1", ""}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), ctx::kCanceled));
}

}  // namespace detect_test
}  // namespace kalvento::devices::scale
