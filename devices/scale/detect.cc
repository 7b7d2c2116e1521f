/*
 * Finds out whether a scale answers on a serial port and which dialect it speaks. Detect opens the
 * port once per baud rate; each attempt first only listens, then sends the dialects' requests, and
 * JudgeAs keeps the strongest evidence, from a mere line through a known frame to a weight. A
 * frame or a weight counts as found and ends the search. Resolve tries the configured port first
 * and sweeps the remaining ones only if that finds nothing. Clock, sleep and the opening of the
 * port are passed in, so the timing can be controlled from outside.
 */
#include "devices/scale/detect.h"

#include <algorithm>
#include <map>
#include <utility>

#include "devices/scale/errors.h"
#include "devices/scale/text.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::devices::scale {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kDetectReadChunk = 256;
// Eight full chunks. The cap ends the listening on a device that sends without a pause or a line
// end.
constexpr std::size_t kDetectMaxBytes = 2048;
constexpr auto kDetectPause = 10ms;
constexpr auto kDefaultQuietWindow = 300ms;
constexpr auto kDefaultAnswerWindow = 700ms;

// Lines with the shape of a dialect that need not parse into a reading: an
// MT-SICS "ES" (syntax error) or "EL" (logical error) shows the balance as
// surely as a weight does.
const std::map<std::string, Pattern, std::less<>>& FramePatterns() {
  // Built once on first use and never deleted, so the patterns remain valid while the program
  // shuts down.
  static const auto* const patterns = [] {
    // The token must be followed by white space or the end of the line: "S S 1.0 kg" and "ES"
    // match, "STATUS" does not.
    const Pattern sics(R"(^(?:S|ES|ET|EL)(?:\s|$))");
    // The sbi shape is one letter and 19 printable ASCII characters, so exactly 20 in all.
    return new std::map<std::string, Pattern, std::less<>>{
        {"mtsics", sics}, {"kcp", sics}, {"sbi", Pattern(R"(^[A-Za-z][ -~]{19}$)")}};
  }();
  return *patterns;
}

bool IsWeighed(const Reading& r) { return r.HasValue(); }

// Whether what arrived so far is a whole answer.
bool ResponseTerminated(std::string_view bytes, const Dialect* dialect) {
  if (dialect != nullptr && dialect->request_ack.present()) {
    // A PNJ balance acknowledges with "A00" before its reading line.
    const std::vector<std::string> lines = FrameAll(bytes);
    // All bytes heard so far are framed again on each call, so a line split over two reads is
    // recognised once its end arrives. A refusal or an error line ends the wait as well as a
    // reading; the acknowledgement alone does not.
    return std::any_of(lines.begin(), lines.end(), [dialect](const std::string& line) {
      return dialect->line.Match(line) || dialect->error_line.Match(line) ||
             dialect->request_nak.Match(line);
    });
  }
  // Also applies when no dialect is given, so the silent listening stops at the first line end
  // instead of using up its window.
  return bytes.find_first_of("\r\n") != std::string_view::npos;
}

// Lets device names be compared without regard to case, as with COM3 and com3.
std::string Folded(std::string_view s) { return textfold::Lower(textfold::Upper(s)); }

}  // namespace

// Each call uses a fresh framer, so whatever it holds back as an unfinished line is dropped with
// it.
std::vector<std::string> FrameAll(std::string_view bytes) {
  Framer framer(kMaxLine);
  return framer.Push(bytes).lines;
}

// Reaching the deadline, the byte limit or a complete answer returns without an error. An ended
// context, a failed read or a failed sleep sets err, and the bytes heard until then are still
// returned.
Heard ListenOn(const ctx::Context& c, Transport& tr, clock::Instant deadline,
               const clock::NowFunc& now, const Sleeper& sleep, const ListenLimits& limits,
               const std::function<bool(std::string_view)>& complete) {
  Heard heard;
  std::string buf(limits.chunk, '\0');
  while (true) {
    // Checked only between reads, so a Read that blocks can overrun the deadline. It comes before
    // the context check: once the time is up, a cancelled context is no longer reported here.
    if (now() >= deadline) return heard;
    if (errs::Error err = c.Err()) {
      heard.err = err;
      return heard;
    }
    const Transfer t = tr.Read(buf);
    // Bytes take precedence over an error from the same read, and the loop reads on without a
    // pause while data keeps coming.
    if (t.n > 0) {
      heard.bytes.append(buf.data(), t.n);
      if (heard.bytes.size() >= limits.max_bytes) {
        // A read can overshoot the limit: 2000 bytes plus a chunk of 256 are cut back to 2048.
        heard.bytes.resize(limits.max_bytes);
        return heard;
      }
      if (complete && complete(heard.bytes)) return heard;
      continue;
    }
    if (t.err) {
      heard.err = t.err;
      return heard;
    }
    // Nothing arrived and nothing failed, so the pause keeps the loop from spinning. The sleep
    // gets the context and can report its end.
    if (errs::Error err = sleep(c, limits.pause)) {
      heard.err = err;
      return heard;
    }
  }
}

errs::Error SniffSleep(const ctx::Context& c, std::chrono::nanoseconds d) {
  return SleepContext(c, d);
}

// A dialect without a pattern matches nothing here, so it can only be recognised by a line that
// parses into a weight.
bool MatchesFrame(std::string_view dialect, std::string_view line) {
  const auto& patterns = FramePatterns();
  const auto it = patterns.find(dialect);
  return it != patterns.end() && it->second.Match(line);
}

// "host:4001" is a network address, "COM3" and "/dev/ttyUSB0" are not. A slash or backslash rules
// it out even with a colon, as in device paths that contain a bus number.
bool IsNetworkAddress(std::string_view text) {
  return text.find_first_of("/\\") == std::string_view::npos &&
         text.find(':') != std::string_view::npos;
}

// An empty dialect list means all of Dialects(), a baud rate of 0 means each dialect's own rate,
// and windows of zero or less take the defaults. A missing dial function or an unsupported rate is
// refused.
errs::Result<Detector> NewDetector(DialFunc dial, std::vector<Dialect> dialects, int baud_rate,
                                   std::chrono::nanoseconds quiet_window,
                                   std::chrono::nanoseconds answer_window, clock::NowFunc now,
                                   Sleeper sleep) {
  if (!dial) {
    return errs::Fail(
        errs::Errorf("%w: a detector needs a way to open the port", kErrInvalidConfig));
  }
  Detector d;
  d.dial_ = std::move(dial);
  d.dialects_ = dialects.empty() ? Dialects() : std::move(dialects);
  if (baud_rate != 0 && !SupportedBaudRate(baud_rate)) {
    return errs::Fail(
        errs::Errorf("%w: %d baud cannot be set on this platform", kErrInvalidConfig, baud_rate));
  }
  d.baud_rate_ = baud_rate;
  d.quiet_window_ = quiet_window > 0ns ? quiet_window : kDefaultQuietWindow;
  d.answer_window_ = answer_window > 0ns ? answer_window : kDefaultAnswerWindow;
  d.now_ = now ? std::move(now) : clock::NowFunc(clock::Now);
  d.sleep_ = sleep ? std::move(sleep) : Sleeper(SniffSleep);
  return d;
}

errs::Result<Detector> NewSerialDetector(DialFunc dial, std::vector<Dialect> dialects,
                                         int baud_rate, std::chrono::nanoseconds quiet_window,
                                         std::chrono::nanoseconds answer_window, clock::NowFunc now,
                                         Sleeper sleep) {
  if (!dial) dial = SerialDial;
  return NewDetector(std::move(dial), std::move(dialects), baud_rate, quiet_window, answer_window,
                     std::move(now), std::move(sleep));
}

// Groups the dialects by baud rate so that the port is opened once per rate. The attempts point
// into dialects_ and must not outlive this detector. Dialects at 9600, 4800 and 9600 give two
// attempts: the first and third together, then the second.
std::vector<Detector::Attempt> Detector::Attempts() const {
  std::vector<Attempt> attempts;
  if (baud_rate_ != 0) {
    Attempt all{baud_rate_, {}};
    for (const Dialect& d : dialects_) all.dialects.push_back(&d);
    attempts.push_back(std::move(all));
    return attempts;
  }
  for (const Dialect& d : dialects_) {
    const int rate = d.default_baud_rate == 0 ? 9600 : d.default_baud_rate;
    auto it = std::find_if(attempts.begin(), attempts.end(),
                           [rate](const Attempt& a) { return a.baud_rate == rate; });
    // insert returns the position of the new element, which stays usable even if the vector had to
    // move its storage.
    if (it == attempts.end()) it = attempts.insert(attempts.end(), Attempt{rate, {}});
    it->dialects.push_back(&d);
  }
  return attempts;
}

errs::Result<Detection> Detector::Detect(const ctx::Context& c, std::string_view port) const {
  const std::string trimmed(internal::TrimSpace(port));
  if (trimmed.empty()) {
    return errs::Fail(errs::Errorf("%w: a detection needs a port", kErrInvalidConfig));
  }
  Detection kept;
  std::int64_t bytes = 0;
  std::int64_t unsolicited = 0;
  bool first = true;
  for (const Attempt& attempt : Attempts()) {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    KV_ASSIGN_OR_RETURN(Detection d, DetectAt(c, trimmed, attempt));
    bytes += d.bytes;
    unsolicited += d.unsolicited;
    // Only stronger evidence replaces what was kept, so on a tie the earlier rate stays. The first
    // result is taken even if it holds no evidence.
    if (first || d.evidence > kept.evidence) kept = std::move(d);
    first = false;
    // Written again after every attempt, because the move above brings in the counts of one rate
    // only. With 40 bytes at one rate and 10 at the next, the result says 50 whichever is kept.
    kept.bytes = bytes;
    kept.unsolicited = unsolicited;
    if (kept.found) break;
  }
  kept.port = trimmed;
  return kept;
}

errs::Result<Detection> Detector::DetectAt(const ctx::Context& c, const std::string& port,
                                           const Attempt& attempt) const {
  SerialConfig cfg;
  cfg.port = port;
  cfg.baud_rate = attempt.baud_rate;
  KV_ASSIGN_OR_RETURN(std::unique_ptr<Transport> tr, dial_(c, cfg));
  // Closes the port on every way out, including the early error returns, and before the transport
  // itself is destroyed. An error from closing is ignored.
  struct Closer {
    Transport& tr;
    ~Closer() { errs::Discard(tr.Close()); }
  } closer{*tr};

  Detection d;
  d.port = port;
  Heard quiet = Listen(c, *tr, quiet_window_, nullptr);
  if (quiet.err) return errs::Fail(quiet.err);
  // Nothing has been written yet, so all of these bytes came unasked and count in both totals.
  d.bytes = d.unsolicited = static_cast<std::int64_t>(quiet.bytes.size());
  const std::vector<std::string> unsolicited_lines = FrameAll(quiet.bytes);
  for (const Dialect* dialect : attempt.dialects) JudgeAs(d, unsolicited_lines, *dialect);

  // The measured dialects ask first; a request already sent is not repeated
  // (kcp asks as mtsics does).
  std::vector<const Dialect*> askers;
  for (const bool measured : {true, false}) {
    for (const Dialect* dialect : attempt.dialects) {
      if (dialect->measured != measured || dialect->request.empty()) continue;
      if (std::any_of(askers.begin(), askers.end(), [dialect](const Dialect* chosen) {
            return chosen->request == dialect->request;
          })) {
        continue;
      }
      askers.push_back(dialect);
    }
  }
  for (const Dialect* dialect : askers) {
    // A frame heard while merely listening is enough, and then no request is written at all.
    if (d.evidence >= Evidence::kFrame || c.Err()) break;
    if (errs::Error err = tr->Write(dialect->request).err) return errs::Fail(err);
    Heard answer = Listen(c, *tr, answer_window_, dialect);
    if (answer.err) return errs::Fail(answer.err);
    d.bytes += static_cast<std::int64_t>(answer.bytes.size());
    // Only the dialect that asked judges the answer. Of two dialects sharing a request, the one
    // chosen first is the one named.
    JudgeAs(d, FrameAll(answer.bytes), *dialect);
  }
  d.found = d.evidence >= Evidence::kFrame;
  return d;
}

Heard Detector::Listen(const ctx::Context& c, Transport& tr, std::chrono::nanoseconds window,
                       const Dialect* dialect) const {
  return ListenOn(c, tr, now_() + window, now_, sleep_,
                  {kDetectReadChunk, kDetectMaxBytes, kDetectPause},
                  [dialect](std::string_view bytes) { return ResponseTerminated(bytes, dialect); });
}

// Evidence only ever rises. It may be called several times on the same detection, once per
// dialect, and the first weight found stays even if a later dialect can read the line too.
void Detector::JudgeAs(Detection& d, const std::vector<std::string>& lines,
                       const Dialect& dialect) const {
  const clock::Instant t = now_();
  for (const std::string& line : lines) {
    errs::Result<Reading> parsed = dialect.Parse(line, t);
    if (parsed && IsWeighed(*parsed)) {
      if (d.evidence != Evidence::kReading) {
        d.evidence = Evidence::kReading;
        d.dialect = dialect.name;
        d.line = line;
        d.reading = std::move(*parsed);
      }
      return;
    }
    if (MatchesFrame(dialect.name, line)) {
      // Replaces a line of unknown shape, but not an earlier frame or a weight.
      if (d.evidence < Evidence::kFrame) {
        d.evidence = Evidence::kFrame;
        d.dialect = dialect.name;
        d.line = line;
        d.reading = Reading{};
      }
    } else if (d.evidence < Evidence::kLine) {
      // Something was sent but its shape is unknown, so the line is kept and no dialect is named.
      d.evidence = Evidence::kLine;
      d.dialect.clear();
      d.line = line;
      d.reading = Reading{};
    }
  }
}

// Looks the name up among all dialects, not just those this detector was given. The copy keeps the
// port opener, rate, windows and clock; an unknown name gives an unchanged copy.
Detector Detector::Speaking(std::string_view dialect) const {
  const std::string_view name = internal::TrimSpace(dialect);
  for (const Dialect& d : Dialects()) {
    if (d.name == name) {
      Detector only = *this;
      only.dialects_ = {d};
      return only;
    }
  }
  return *this;
}

errs::Result<Resolution> Detector::Resolve(const ctx::Context& c, std::string_view configured,
                                           std::string_view dialect,
                                           const std::vector<SerialPort>& ports) const {
  const std::string port(internal::TrimSpace(configured));
  // An empty result without opening anything: there is no serial port to examine.
  if (port.empty() || IsNetworkAddress(port)) return Resolution{};
  errs::Result<Detection> here = Speaking(dialect).Detect(c, port);
  if (here && here->found) {
    return Resolution{.port = port, .dialect = here->dialect, .configured = true};
  }
  // A configured port that cannot be opened does not end the search, since the scale may sit on
  // another one. Only an ended context does.
  if (!here && c.Err()) return errs::Fail(here.error());
  // The sweep runs on this detector with its own dialects and not with the single one named by the
  // caller.
  KV_ASSIGN_OR_RETURN(std::vector<Detection> found, SweepExcept(c, port, ports));
  if (found.size() == 1) {
    return Resolution{.port = found[0].port, .dialect = found[0].dialect, .swept_one = true};
  }
  // With several scales found none is picked; the caller only learns that the choice is open.
  if (found.size() > 1) return Resolution{.swept_several = true};
  return Resolution{};
}

errs::Result<std::vector<Detection>> Detector::SweepExcept(
    const ctx::Context& c, std::string_view configured,
    const std::vector<SerialPort>& ports) const {
  const std::string skip = Folded(configured);
  std::vector<Detection> found;
  for (const RankedPort& p : RankPorts(ports)) {
    // The configured port is left out because Resolve has just tried it.
    if (!p.usable || Folded(p.device) == skip) continue;
    if (errs::Error err = c.Err()) return errs::Fail(err);
    errs::Result<Detection> d = Detect(c, p.device);
    // A port that fails to open or stays silent is passed over, so one busy device does not spoil
    // the sweep.
    if (d && d->found) found.push_back(std::move(*d));
  }
  return found;
}

}  // namespace kalvento::devices::scale
