#pragma once

// The port sniffer: tries probes (listening, or sending one request) at a
// list of baud rates on one port and reports, attempt by attempt, what came
// back and which lines a dialect reads. Staff commission a new balance with
// it; it only looks and stores nothing.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/scale/detect.h"
#include "devices/scale/dialect.h"
#include "devices/scale/weight.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::scale {

struct SniffProbe {
  std::string key{};
  // Written after opening; empty only listens.
  std::string send{};
  // The rates it runs at; empty: every rate of the sniffer.
  std::vector<int> baud_rates{};
  // Shortens the sniffer's dwell when positive and shorter.
  std::chrono::nanoseconds dwell{0};
  // Runs only in a second pass, when the first read nothing.
  bool last_resort = false;
};

struct SniffMatch {
  std::string dialect{};
  std::string line{};
  Reading reading{};
};

// One probe at one rate.
struct SniffResult {
  int baud_rate = 0;
  // Empty when the port could not be opened at this rate.
  std::string probe{};
  // SpacedHex of the bytes sent; empty when nothing was sent.
  std::string command_hex{};
  std::int64_t bytes = 0;
  // QuoteText of the bytes received.
  std::string text{};
  // SpacedHex of at most the first 150 bytes received.
  std::string hex{};
  // The first 10 lines received.
  std::vector<std::string> lines{};
  std::vector<SniffMatch> matches{};
  bool readable = false;
  // The failure met, empty when none.
  std::string error{};
};

enum class SniffOutcome : int { kSilent = 0, kNoise = 1, kMatched = 2 };
// "silent", "noise", "matched"; "silent" for any other value.
std::string String(SniffOutcome outcome);

struct SniffVerdict {
  SniffOutcome outcome = SniffOutcome::kSilent;
  // Rate, dialect and probe of the first readable result; empty unless
  // matched.
  int baud_rate = 0;
  std::string dialect{};
  std::string probe{};
};

struct SniffReport {
  // Trimmed.
  std::string port{};
  SniffVerdict verdict{};
  // In the order they were run.
  std::vector<SniffResult> results{};
};

class Sniffer {
 public:
  std::vector<int> BaudRates() const { return rates_; }
  std::vector<SniffProbe> Probes() const { return probes_; }
  std::chrono::nanoseconds Dwell() const { return dwell_; }

  // A port that cannot be opened, a failed write or read is recorded in the
  // result concerned; only an ended context fails the sniff.
  errs::Result<SniffReport> Sniff(const ctx::Context& c, std::string_view port) const;

 private:
  friend errs::Result<Sniffer> NewSniffer(DialFunc dial, std::vector<int> rates,
                                          std::vector<SniffProbe> probes,
                                          std::vector<Dialect> dialects,
                                          std::chrono::nanoseconds dwell, std::int64_t max_bytes,
                                          clock::NowFunc now, Sleeper sleep);
  Sniffer() = default;

  errs::Result<void> Pass(const ctx::Context& c, SniffReport& report, bool last_resort) const;
  std::vector<SniffResult> SweepRate(const ctx::Context& c, const std::string& port, int rate,
                                     const std::vector<const SniffProbe*>& probes) const;
  SniffResult RunProbe(const ctx::Context& c, Transport& tr, int rate,
                       const SniffProbe& probe) const;
  Heard Listen(const ctx::Context& c, Transport& tr, std::chrono::nanoseconds dwell) const;
  std::vector<SniffMatch> ReadLines(const std::vector<std::string>& lines) const;

  DialFunc dial_;
  std::vector<int> rates_{};
  std::vector<SniffProbe> probes_{};
  std::vector<Dialect> dialects_{};
  std::chrono::nanoseconds dwell_{0};
  std::size_t max_bytes_ = 0;
  clock::NowFunc now_;
  Sleeper sleep_;
};

// 9600, 19200, 38400, 4800, 57600, 115200.
std::vector<int> DefaultSniffRates();
// Listen, then one probe per dialect request (measured dialects first, a
// request already present left out), then the last-resort probes "stable",
// "print" and "exotic".
std::vector<SniffProbe> DefaultSniffProbes();

// Builds a sniffer; the lists are copied. Empty rates and probes take the
// defaults, and when both were left empty the rates grow by the probes' own
// (1200 and 2400 for pnj), at which only those probes run. No dialects means
// Dialects(), a dwell of zero or less 3 s, a byte limit of zero or less 2048,
// no clock the system clock, no sleeper SniffSleep. No dial function, or a
// rate the terminal layer cannot set, fails with kErrInvalidConfig.
errs::Result<Sniffer> NewSniffer(DialFunc dial, std::vector<int> rates,
                                 std::vector<SniffProbe> probes, std::vector<Dialect> dialects,
                                 std::chrono::nanoseconds dwell, std::int64_t max_bytes,
                                 clock::NowFunc now, Sleeper sleep);
// NewSniffer over the serial ports when no dial function is given.
errs::Result<Sniffer> NewSerialSniffer(DialFunc dial, std::vector<int> rates,
                                       std::vector<SniffProbe> probes,
                                       std::vector<Dialect> dialects,
                                       std::chrono::nanoseconds dwell, std::int64_t max_bytes,
                                       clock::NowFunc now, Sleeper sleep);

// At most the first 600 bytes; TAB, LF, CR and printable ASCII kept, every
// other byte ".".
std::string QuoteText(std::string_view bytes);
// Two lower-case hex digits per byte, one blank between bytes.
std::string SpacedHex(std::string_view bytes);

}  // namespace kalvento::devices::scale
