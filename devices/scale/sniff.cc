/*
 * Sniffs one port in at most two passes, the second with the last-resort probes and only when the
 * first read nothing. Sniff calls Pass, which goes through the rates; SweepRate opens the port
 * once per rate and runs the probes in turn; RunProbe writes, listens, frames the bytes and has
 * ReadLines try the dialects. Results gather in the SniffReport, whose first readable entry ends
 * the work and becomes the verdict. A Sniffer's methods are const, so what changes during a sniff
 * lives in the report and the open transport.
 */
#include "devices/scale/sniff.h"

#include <algorithm>
#include <utility>

#include "devices/scale/errors.h"
#include "devices/scale/text.h"

namespace kalvento::devices::scale {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSniffReadChunk = 512;
constexpr std::size_t kDefaultSniffBytes = 2048;
constexpr std::size_t kQuotedBytes = 600;
constexpr std::size_t kHexBytes = 150;
constexpr std::size_t kKeptLines = 10;
// Checked after a whole line, so the list can end longer: with three dialects reading each line it
// grows 3, 6, 9, 12 and stops at 12.
constexpr std::size_t kMostMatches = 10;
constexpr auto kSniffPause = 20ms;
constexpr auto kDefaultDwell = 3s;

bool Contains(const std::vector<int>& rates, int rate) {
  return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

std::vector<SniffProbe> LastResortProbes() {
  return {
      {.key = "stable", .send = "S\r\n", .last_resort = true},
      {.key = "print", .send = "P\r\n", .last_resort = true},
      {.key = "exotic", .send = "w\r\n", .last_resort = true},
  };
}

// Probes without rates of their own take the rates as they were; then the
// probes' own rates join the list, so a probe for a slow balance (pnj at
// 1200) runs although the list did not name its rate.
void ExtendDefaultRates(std::vector<int>& rates, std::vector<SniffProbe>& probes) {
  const std::vector<int> before = rates;
  for (SniffProbe& p : probes) {
    if (p.baud_rates.empty()) p.baud_rates = before;
  }
  // New rates go to the end, so they are swept last. With the defaults, six rates become eight by
  // 1200 and 2400, and "listen", already given the first six, stays away from both.
  for (const SniffProbe& p : probes) {
    for (int rate : p.baud_rates) {
      // A rate listed twice would be opened and probed twice.
      if (!Contains(rates, rate)) rates.push_back(rate);
    }
  }
}

}  // namespace

std::string String(SniffOutcome outcome) {
  switch (outcome) {
    case SniffOutcome::kSilent:
      return "silent";
    case SniffOutcome::kNoise:
      return "noise";
    case SniffOutcome::kMatched:
      return "matched";
  }
  // The enum has a fixed underlying type, so a cast can yield a value no case names; it ends here.
  return "silent";
}

std::vector<int> DefaultSniffRates() { return {9600, 19200, 38400, 4800, 57600, 115200}; }

std::vector<SniffProbe> DefaultSniffProbes() {
  std::vector<SniffProbe> probes = {{.key = "listen"}};
  // Captures the list by reference, so it also sees the probes the loops below add.
  auto sent = [&probes](std::string_view bytes) {
    return std::any_of(probes.begin(), probes.end(),
                       [bytes](const SniffProbe& p) { return p.send == bytes; });
  };
  for (const bool measured : {true, false}) {
    for (const Dialect& d : Dialects()) {
      // When dialects share a request, the first one met gives the probe its name, rates and
      // dwell, and a measured dialect is met before the others.
      if (d.measured != measured || d.request.empty() || sent(d.request)) continue;
      probes.push_back(SniffProbe{
          .key = d.name, .send = d.request, .baud_rates = d.baud_rates, .dwell = d.probe_dwell});
    }
  }
  for (SniffProbe& p : LastResortProbes()) {
    if (!sent(p.send)) probes.push_back(std::move(p));
  }
  return probes;
}

errs::Result<Sniffer> NewSniffer(DialFunc dial, std::vector<int> rates,
                                 std::vector<SniffProbe> probes, std::vector<Dialect> dialects,
                                 std::chrono::nanoseconds dwell, std::int64_t max_bytes,
                                 clock::NowFunc now, Sleeper sleep) {
  if (!dial) {
    return errs::Fail(
        errs::Errorf("%w: a sniffer needs a way to open the port", kErrInvalidConfig));
  }
  // Must be noted before the next lines fill the lists, after which neither is empty.
  const bool defaults = rates.empty() && probes.empty();
  if (rates.empty()) rates = DefaultSniffRates();
  for (int rate : rates) {
    // Stops at the first rate refused: 9600, 1234, 777 names 1234.
    if (!SupportedBaudRate(rate)) {
      return errs::Fail(
          errs::Errorf("%w: %d baud cannot be set on this platform", kErrInvalidConfig, rate));
    }
  }
  if (probes.empty()) probes = DefaultSniffProbes();
  if (defaults) ExtendDefaultRates(rates, probes);
  Sniffer s;
  s.dial_ = std::move(dial);
  s.rates_ = std::move(rates);
  s.probes_ = std::move(probes);
  s.dialects_ = dialects.empty() ? Dialects() : std::move(dialects);
  s.dwell_ = dwell > 0ns ? dwell : std::chrono::nanoseconds(kDefaultDwell);
  s.max_bytes_ = max_bytes > 0 ? static_cast<std::size_t>(max_bytes) : kDefaultSniffBytes;
  s.now_ = now ? std::move(now) : clock::NowFunc(clock::Now);
  s.sleep_ = sleep ? std::move(sleep) : Sleeper(SniffSleep);
  return s;
}

errs::Result<Sniffer> NewSerialSniffer(DialFunc dial, std::vector<int> rates,
                                       std::vector<SniffProbe> probes,
                                       std::vector<Dialect> dialects,
                                       std::chrono::nanoseconds dwell, std::int64_t max_bytes,
                                       clock::NowFunc now, Sleeper sleep) {
  // Filled in before the call, since NewSniffer refuses an empty dial function.
  if (!dial) dial = SerialDial;
  return NewSniffer(std::move(dial), std::move(rates), std::move(probes), std::move(dialects),
                    dwell, max_bytes, std::move(now), std::move(sleep));
}

errs::Result<SniffReport> Sniffer::Sniff(const ctx::Context& c, std::string_view port) const {
  SniffReport report;
  report.port = std::string(internal::TrimSpace(port));
  if (report.port.empty()) {
    return errs::Fail(errs::Errorf("%w: a sniff needs a port", kErrInvalidConfig));
  }
  // An ended context leaves here as the error, and the results gathered so far go with it.
  KV_TRY(Pass(c, report, false));
  const auto readable = [&report] {
    return std::any_of(report.results.begin(), report.results.end(),
                       [](const SniffResult& r) { return r.readable; });
  };
  if (!readable()) KV_TRY(Pass(c, report, true));
  for (const SniffResult& r : report.results) {
    if (r.readable) {
      // RunProbe sets readable only when matches is not empty, so front() has an element. It is
      // the first dialect, in list order, that read the earliest readable line.
      report.verdict = {SniffOutcome::kMatched, r.baud_rate, r.matches.front().dialect, r.probe};
      return report;
    }
  }
  // One byte at any rate makes the verdict noise. A port that never opened has no bytes either and
  // counts as silent, its errors standing in the results.
  const bool heard = std::any_of(report.results.begin(), report.results.end(),
                                 [](const SniffResult& r) { return r.bytes > 0; });
  report.verdict.outcome = heard ? SniffOutcome::kNoise : SniffOutcome::kSilent;
  return report;
}

errs::Result<void> Sniffer::Pass(const ctx::Context& c, SniffReport& report,
                                 bool last_resort) const {
  // Points into probes_, which stays unchanged while a const method runs.
  std::vector<const SniffProbe*> probes;
  for (const SniffProbe& p : probes_) {
    if (p.last_resort == last_resort) probes.push_back(&p);
  }
  if (probes.empty()) return {};
  for (int rate : rates_) {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    std::vector<const SniffProbe*> here;
    for (const SniffProbe* p : probes) {
      if (p->baud_rates.empty() || Contains(p->baud_rates, rate)) here.push_back(p);
    }
    // Skips the rate without opening the port. In a default second pass this drops 1200 and 2400,
    // where no last-resort probe runs.
    if (here.empty()) continue;
    for (SniffResult& r : SweepRate(c, report.port, rate, here)) {
      report.results.push_back(std::move(r));
    }
    // Looks at the whole report, yet only the newest results can be readable, as an earlier
    // readable one would have ended the sniff.
    if (std::any_of(report.results.begin(), report.results.end(),
                    [](const SniffResult& r) { return r.readable; })) {
      return {};
    }
  }
  return {};
}

std::vector<SniffResult> Sniffer::SweepRate(const ctx::Context& c, const std::string& port,
                                            int rate,
                                            const std::vector<const SniffProbe*>& probes) const {
  SerialConfig cfg;
  cfg.port = port;
  cfg.baud_rate = rate;
  errs::Result<std::unique_ptr<Transport>> tr = dial_(c, cfg);
  // One result stands for all probes of this rate, so its probe key stays empty; Pass still goes
  // on to the next rate.
  if (!tr) return {SniffResult{.baud_rate = rate, .error = tr.error().Message()}};
  // Nothing is flushed between probes: a late answer counts for the next.
  std::vector<SniffResult> results;
  for (const SniffProbe* p : probes) {
    // Keeps the results so far; Pass checks the context again before it opens another rate.
    if (c.Err()) break;
    results.push_back(RunProbe(c, **tr, rate, *p));
    if (results.back().readable) break;
  }
  // Closed before returning, so the next rate opens the port afresh. A failure to close does not
  // alter the results.
  errs::Discard((*tr)->Close());
  return results;
}

SniffResult Sniffer::RunProbe(const ctx::Context& c, Transport& tr, int rate,
                              const SniffProbe& probe) const {
  SniffResult r{.baud_rate = rate, .probe = probe.key};
  if (!probe.send.empty()) {
    r.command_hex = SpacedHex(probe.send);
    // A failed write skips the listening, so no dwell is spent; the result keeps the probe key and
    // the bytes meant to be sent.
    if (errs::Error err = tr.Write(probe.send).err) {
      r.error = err.Message();
      return r;
    }
  }
  // A probe can only shorten the wait: 0.7 s wins over a dwell of 3 s, but under a dwell of 200 ms
  // the probe also gets 200 ms.
  const std::chrono::nanoseconds dwell =
      probe.dwell > 0ns && probe.dwell < dwell_ ? probe.dwell : dwell_;
  Heard heard = Listen(c, tr, dwell);
  // Does not return: bytes heard before the failure are still framed and read.
  if (heard.err) r.error = heard.err.Message();
  if (heard.bytes.empty()) return r;
  r.bytes = static_cast<std::int64_t>(heard.bytes.size());
  r.text = QuoteText(heard.bytes);
  r.hex = SpacedHex(std::string_view(heard.bytes).substr(0, kHexBytes));
  r.lines = FrameAll(heard.bytes);
  // Reads all the lines before the list is cut to ten, so a match on the twelfth line still makes
  // the result readable.
  r.matches = ReadLines(r.lines);
  r.readable = !r.matches.empty();
  if (r.lines.size() > kKeptLines) r.lines.resize(kKeptLines);
  return r;
}

Heard Sniffer::Listen(const ctx::Context& c, Transport& tr, std::chrono::nanoseconds dwell) const {
  // Every probe listens for its whole dwell: no line end stops it.
  return ListenOn(c, tr, now_() + dwell, now_, sleep_, {kSniffReadChunk, max_bytes_, kSniffPause},
                  nullptr);
}

std::vector<SniffMatch> Sniffer::ReadLines(const std::vector<std::string>& lines) const {
  std::vector<SniffMatch> matches;
  // One instant for all the lines, so readings of one probe carry the same time.
  const clock::Instant t = now_();
  for (const std::string& line : lines) {
    for (const Dialect& d : dialects_) {
      errs::Result<Reading> parsed = d.Parse(line, t);
      // A line that parses but holds no value is no match.
      if (parsed && parsed->HasValue()) {
        matches.push_back(SniffMatch{d.name, line, std::move(*parsed)});
      }
    }
    if (matches.size() >= kMostMatches) break;
  }
  return matches;
}

std::string QuoteText(std::string_view bytes) {
  std::string out(bytes.substr(0, kQuotedBytes));
  for (char& ch : out) {
    const auto b = static_cast<unsigned char>(ch);
    if (b != '\t' && b != '\n' && b != '\r' && (b < 0x20 || b > 0x7e)) ch = '.';
  }
  return out;
}

std::string SpacedHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    // Where char is signed, 0xff would be -1 and index before the digits; as unsigned it gives
    // "ff".
    const auto b = static_cast<unsigned char>(ch);
    // A blank goes before each byte but the first, so n bytes take 3n - 1 characters: 150 bytes
    // make 449.
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace kalvento::devices::scale
