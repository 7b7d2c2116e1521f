// The sniffer: its full run counted over an in-memory port on an injected
// clock, and short sniffs of simulated balances behind real pseudo-terminals.

#include "devices/scale/sniff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/scale/errors.h"
#include "devices/scale/scale_test_support.h"
#include "devices/scale/serial.h"
#include "devices/scale/simulator.h"

namespace kalvento::devices::scale {
namespace sniff_test {

using fixtures::BridgeOptions;
using fixtures::G;
using fixtures::Named;

using namespace std::chrono_literals;

// A port with nothing attached; time passes only through the pauses.
struct SilentLine {
  clock::Instant now{std::chrono::seconds(1'000'000)};
  // One entry per attempt to open, refused ones included.
  std::vector<std::string> opened;
  bool refuse = false;

  // Reads return no bytes and no error, which means nothing has come yet, not that the line has
  // ended. Writes claim to have taken everything.
  class Port final : public Transport {
   public:
    errs::Result<void> Close() override { return {}; }
    Transfer Read(std::span<char>) override { return {}; }
    Transfer ReadWaiting(std::span<char>) override { return {}; }
    Transfer Write(std::string_view bytes) override { return {bytes.size(), {}}; }
    DeadlineSetter* ReadDeadlines() override { return nullptr; }
  };

  // The lambdas hold this, so the SilentLine must outlive the sniffer and stay where it is. The
  // zero dwell and byte limit select the defaults, 3 s and 2048 bytes.
  errs::Result<Sniffer> Make(std::vector<int> rates = {}, std::vector<SniffProbe> probes = {}) {
    return NewSniffer(
        [this](const ctx::Context&, SerialConfig cfg) -> errs::Result<std::unique_ptr<Transport>> {
          opened.push_back(std::to_string(cfg.baud_rate));
          if (refuse) return errs::Fail(errs::Errorf("%w: no such port", kErrDisconnected));
          return std::unique_ptr<Transport>(std::make_unique<Port>());
        },
        std::move(rates), std::move(probes), {}, 0ns, 0, [this] { return now; },
        [this](const ctx::Context&, std::chrono::nanoseconds d) {
          // Moves the clock instead of waiting. Without this step the time would stand still and a
          // dwell would never run out.
          now += d;
          return errs::Error();
        });
  }
};

std::vector<std::string> Keys(const std::vector<SniffResult>& results) {
  std::vector<std::string> keys;
  // Gives "pnj@1200"; a result of a port that did not open has no probe and would give "@9600".
  for (const SniffResult& r : results) keys.push_back(r.probe + "@" + std::to_string(r.baud_rate));
  return keys;
}

TEST(Sniff, ASilentPortRunsEveryProbeAtEveryRate) {
  SilentLine line;
  auto sniffer = line.Make();
  ASSERT_TRUE(sniffer.has_value()) << sniffer.error().Message();
  // The six default rates, then the two that only the pnj probe brings, appended in its order.
  EXPECT_EQ(sniffer->BaudRates(),
            (std::vector<int>{9600, 19200, 38400, 4800, 57600, 115200, 1200, 2400}));
  std::vector<std::string> keys;
  for (const SniffProbe& p : sniffer->Probes()) keys.push_back(p.key);
  // The kcp dialect has no probe of its own here: a dialect whose request is empty or already in
  // the list adds none.
  EXPECT_EQ(keys, (std::vector<std::string>{"listen", "sbi", "pnj", "mtsics", "stable", "print",
                                            "exotic"}));

  // From here 36 runs of 3 s and 5 of 0.7 s add up to 108 + 3.5 = 111.5 s of injected time.
  const clock::Instant start = line.now;
  // The blanks around the port show that the report holds the trimmed name.
  auto report = sniffer->Sniff(ctx::Background(), " /dev/ttyUSB0 ");
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  EXPECT_EQ(report->port, "/dev/ttyUSB0");
  EXPECT_EQ(report->verdict.outcome, SniffOutcome::kSilent);
  EXPECT_EQ(String(report->verdict.outcome), "silent");
  // First pass: three rates with 4 probes, three with 3 and two with 1, which is 23. Second pass:
  // 3 last-resort probes at six rates, which is 18.
  ASSERT_EQ(report->results.size(), 41u);
  std::map<std::string, int> per_rate_first_pass;
  // Only the first 23 results belong to the first pass, where no last-resort probe may show up.
  for (std::size_t i = 0; i < 23; ++i) {
    ++per_rate_first_pass[std::to_string(report->results[i].baud_rate)];
    EXPECT_FALSE(report->results[i].probe == "stable");
  }
  EXPECT_EQ(per_rate_first_pass, (std::map<std::string, int>{{"9600", 4},
                                                             {"19200", 4},
                                                             {"4800", 4},
                                                             {"38400", 3},
                                                             {"57600", 3},
                                                             {"115200", 3},
                                                             {"1200", 1},
                                                             {"2400", 1}}));
  const std::vector<std::string> keys_run = Keys(report->results);
  // The six default rates fill places 0 to 20, so the added rates take 21 and 22 and the second
  // pass starts at 23.
  EXPECT_EQ(keys_run[21], "pnj@1200");
  EXPECT_EQ(keys_run[23], "stable@9600");
  EXPECT_EQ(keys_run[40], "exotic@115200");
  for (const SniffResult& r : report->results) {
    EXPECT_EQ(r.bytes, 0);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.lines.empty());
  }
  // Place 1 is the sbi probe at 9600: ESC, P, CR, LF.
  EXPECT_EQ(report->results[1].command_hex, "1b 50 0d 0a");
  // 3 s for each probe but pnj's, 0.7 s for pnj at its five rates.
  EXPECT_EQ(line.now - start, 111500ms);
  // Eight rates in the first pass and six in the second, each opened once however many probes run
  // at it.
  EXPECT_EQ(line.opened.size(), 14u);
}

TEST(Sniff, AnUnopenablePortGivesOneResultPerRate) {
  SilentLine line;
  line.refuse = true;
  auto report = line.Make()->Sniff(ctx::Background(), "/dev/ttyUSB9");
  ASSERT_TRUE(report.has_value());
  // Each rate gives one result in place of one per probe: 8 in the first pass, then 6, as the
  // last-resort probes do not run at 1200 and 2400.
  ASSERT_EQ(report->results.size(), 14u);
  const std::vector<int> rates = {9600, 19200, 38400, 4800,  57600, 115200, 1200,
                                  2400, 9600,  19200, 38400, 4800,  57600,  115200};
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const SniffResult& r = report->results[i];
    EXPECT_EQ(r.baud_rate, rates[i]);
    EXPECT_EQ(r.probe, "");
    EXPECT_EQ(r.command_hex, "");
    // The message of the dial function arrives unchanged.
    EXPECT_EQ(r.error, "scale: disconnected: no such port");
  }
  // No bytes were heard, so the outcome is silent even though each result carries an error.
  EXPECT_EQ(report->verdict.outcome, SniffOutcome::kSilent);
}

TEST(Sniff, ExplicitProbesKeepTheDefaultRates) {
  SilentLine line;
  auto sniffer =
      line.Make({}, {{.key = "pnj", .send = "O8\r\n", .baud_rates = {1200}}, {.key = "listen"}});
  ASSERT_TRUE(sniffer.has_value());
  // Rates grow only when both lists were left empty; here probes were given, so 1200 does not
  // join.
  EXPECT_EQ(sniffer->BaudRates(), DefaultSniffRates());
  EXPECT_EQ(sniffer->Dwell(), 3s);
  auto report = sniffer->Sniff(ctx::Background(), "/dev/ttyUSB0");
  ASSERT_TRUE(report.has_value());
  // pnj asks for a rate the list lacks: it never runs.
  EXPECT_EQ(report->results.size(), 6u);
  // One listen at each of the six rates. Neither probe is a last resort, so the second pass has
  // nothing to run and opens nothing.
  for (const SniffResult& r : report->results) EXPECT_EQ(r.probe, "listen");
}

TEST(Sniff, RefusesWhatItCannotDo) {
  // The missing dial function is noticed before the lists are looked at.
  auto no_dial = NewSniffer(nullptr, {}, {}, {}, 0ns, 0, nullptr, nullptr);
  ASSERT_FALSE(no_dial.has_value());
  EXPECT_EQ(no_dial.error().Message(),
            "scale: invalid configuration: a sniffer needs a way to open the port");
  // NewSerialSniffer supplies the dial function, so the rates are what fails, and the first bad
  // one is named although 777 is bad too. No port is opened for this.
  auto odd = NewSerialSniffer(nullptr, {9600, 1234, 777}, {}, {}, 0ns, 0, nullptr, nullptr);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().Message(),
            "scale: invalid configuration: 1234 baud cannot be set on this platform");
  SilentLine line;
  // A single blank is trimmed to nothing and refused before any rate is tried.
  auto blank = line.Make()->Sniff(ctx::Background(), " ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_TRUE(errs::Is(blank.error(), kErrInvalidConfig));
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  // Cancelled before the sniff starts: Pass checks the context ahead of the first rate, so the
  // port is never opened.
  cancel();
  auto ended = line.Make()->Sniff(c, "/dev/ttyUSB0");
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(errs::Is(ended.error(), ctx::kCanceled));
}

TEST(Sniff, TextAndHexForms) {
  EXPECT_EQ(SpacedHex("\x1bP\r\n"), "1b 50 0d 0a");
  EXPECT_EQ(SpacedHex(""), "");
  // The length of 8 is given because the text holds a NUL, at which a plain literal would end. NUL
  // and 0xff turn into dots, while "~", the last printable character, stays.
  EXPECT_EQ(QuoteText(std::string("S\tS\r\n\x00\xff~", 8)), "S\tS\r\n..~");
  EXPECT_EQ(QuoteText(std::string(700, 'a')).size(), 600u);
  EXPECT_EQ(String(static_cast<SniffOutcome>(7)), "silent");
}

// A simulated balance of one dialect on a pseudo-terminal at one rate.
struct Rig {
  // Declared first because the bridge puts its port inside it; members are destroyed in reverse,
  // so the bridge goes before the directory.
  fixtures::TempDir dir;
  std::shared_ptr<Simulator> sim;
  fixtures::Bridge bridge;

  Rig(std::string_view dialect, BridgeOptions options)
      : sim(fixtures::SettledSimulator(dialect, G("7.25"))),
        bridge(sim, dir.path() + "/ttyUSB0", options) {}

  errs::Result<SniffReport> Sniff(std::chrono::nanoseconds dwell, std::vector<int> rates = {},
                                  std::vector<SniffProbe> probes = {}) {
    // No dial function, clock or sleeper: this opens the port for real and waits in real time,
    // which is why most tests here pass a short dwell.
    auto sniffer = NewSerialSniffer(nullptr, std::move(rates), std::move(probes), {}, dwell, 0,
                                    nullptr, nullptr);
    if (!sniffer) return errs::Fail(sniffer.error());
    return sniffer->Sniff(ctx::Background(), bridge.path());
  }
};

TEST(SniffPTY, AStreamingBalanceIsReadWhileListening) {
  Rig rig("mtsics", {.baud_rate = 9600, .stream_every = 100ms});
  // The default dwell: the first listen reads it, and the sniff ends there.
  auto report = rig.Sniff(0ns);
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  ASSERT_EQ(report->results.size(), 1u);
  const SniffResult& r = report->results[0];
  EXPECT_EQ(r.probe, "listen");
  EXPECT_EQ(r.command_hex, "");
  EXPECT_TRUE(r.readable);
  // ReadLines tries each dialect on a line before the next line, so one line can give several
  // matches; the verdict takes the first, mtsics.
  ASSERT_GE(r.matches.size(), 2u);
  EXPECT_EQ(r.matches[0].dialect, "mtsics");
  EXPECT_EQ(r.matches[1].dialect, "kcp");
  // About 30 lines come in 3 s at one each 100 ms, so the cut to ten matters here.
  EXPECT_LE(r.lines.size(), 10u);
  EXPECT_EQ(report->verdict.outcome, SniffOutcome::kMatched);
  EXPECT_EQ(report->verdict.baud_rate, 9600);
  EXPECT_EQ(report->verdict.dialect, "mtsics");
  EXPECT_EQ(report->verdict.probe, "listen");
  // Listening must write nothing to the balance.
  EXPECT_TRUE(rig.bridge.Commands().empty());
}

TEST(SniffPTY, AnSBIBalanceAtNineteenTwoHundredAnswersItsRequest) {
  Rig rig("sbi", {.baud_rate = 19200, .noise_line_end = true});
  auto report = rig.Sniff(200ms);
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  // At 9600 the four probes of the first pass all run; at 19200 the sweep ends with the sbi
  // answer, so pnj and mtsics are not sent there.
  EXPECT_EQ(Keys(report->results),
            (std::vector<std::string>{"listen@9600", "sbi@9600", "pnj@9600", "mtsics@9600",
                                      "listen@19200", "sbi@19200"}));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(report->results[i].readable) << i;
  EXPECT_TRUE(report->results[5].readable);
  EXPECT_EQ(report->verdict.outcome, SniffOutcome::kMatched);
  EXPECT_EQ(report->verdict.baud_rate, 19200);
  EXPECT_EQ(report->verdict.dialect, "sbi");
  EXPECT_EQ(report->verdict.probe, "sbi");
}

TEST(SniffPTY, APNJBalanceIsReadOnlyByItsProbeAtTwelveHundred) {
  Rig rig("pnj", {.baud_rate = 1200});
  auto report = rig.Sniff(150ms);
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  // 21 results at the six default rates, then pnj at 1200. The match ends the sniff before 2400
  // and before the second pass.
  ASSERT_EQ(report->results.size(), 22u);
  EXPECT_EQ(Keys(report->results).back(), "pnj@1200");
  EXPECT_EQ(report->verdict.outcome, SniffOutcome::kMatched);
  EXPECT_EQ(report->verdict.baud_rate, 1200);
  EXPECT_EQ(report->verdict.dialect, "pnj");
  EXPECT_EQ(report->verdict.probe, "pnj");
  // The acknowledgement and the reading line, both kept.
  EXPECT_EQ(report->results.back().lines.front(), "A00");
}

TEST(SniffPTY, NoiseIsShownButNotRead) {
  Rig rig("sbi", {.baud_rate = 19200, .noise_bytes = 200});
  // The only rate differs from the balance's 19200, and the only probe is no last resort, so there
  // is exactly one result.
  auto report = rig.Sniff(200ms, {9600}, {{.key = "sbi", .send = "\x1bP\r\n"}});
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  ASSERT_EQ(report->results.size(), 1u);
  const SniffResult& r = report->results[0];
  EXPECT_EQ(r.bytes, 200);
  EXPECT_FALSE(r.readable);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_NE(r.text.find('.'), std::string::npos);
  // All 200 bytes fit the 600 of the text, one character for each, while the hex form stops after
  // 150 bytes.
  EXPECT_EQ(r.text.size(), 200u);
  EXPECT_EQ(r.hex.size(), 150u * 3 - 1);
  EXPECT_EQ(r.hex.substr(0, 11), "f8 80 e6 1e");
  EXPECT_EQ(report->verdict.outcome, SniffOutcome::kNoise);
  // Noise names no rate or dialect, though the result itself tells where it was heard.
  EXPECT_EQ(report->verdict.baud_rate, 0);
  EXPECT_EQ(report->verdict.dialect, "");
}

}  // namespace sniff_test
}  // namespace kalvento::devices::scale
