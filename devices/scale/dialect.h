#pragma once

// The balance line protocols: what asks for a reading, the grammar of a
// reading line and the tables that give its columns meaning, the tare and
// zero commands with their answers, and how a simulated balance prints its
// lines. Also the framer that cuts a balance's byte stream into lines.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/scale/weight.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace re2 {
class RE2;
}

namespace kalvento::devices::scale {

// A compiled line pattern (leftmost-first, named groups); the absent pattern
// matches nothing.
class Pattern {
 public:
  Pattern() = default;
  // Compiles text; a pattern that does not compile is a programming error.
  explicit Pattern(std::string_view text);

  bool present() const { return re_ != nullptr; }
  // Whether the pattern matches somewhere in line (patterns anchor
  // themselves).
  bool Match(std::string_view line) const;
  const re2::RE2* re() const { return re_.get(); }

 private:
  std::shared_ptr<const re2::RE2> re_;
};

// What one status token says; a zero field says nothing about that field.
struct LineStatus {
  Stability stability = Stability::kUnknown;
  Quantity quantity = Quantity::kUnknown;
  Condition condition = Condition::kOK;
};

using Renderer = std::function<std::string(const Reading&)>;

struct Command {
  // Written to the balance; empty counts as no command.
  std::string send;
  // A line matching it confirms the command; absent: confirmed once written.
  Pattern ack;
  // A line matching it refuses the command.
  Pattern nak;
  // The confirmation a simulated balance sends, given a reading whose value
  // is the weight the command concerns.
  Renderer reply;
};

struct Dialect {
  std::string name;
  std::string vendor;
  // 0 leaves the serial layer's default.
  int default_baud_rate = 0;
  std::vector<int> baud_rates;
  std::chrono::nanoseconds probe_dwell{0};
  Pattern line;
  std::map<std::string, LineStatus, std::less<>> status;
  std::map<std::string, Quantity, std::less<>> quantity;
  std::map<std::string, LineStatus, std::less<>> unit_status;
  LineStatus default_status;
  std::string request;
  Pattern request_ack;
  Pattern request_nak;
  std::string request_reply;
  Pattern error_line;
  bool measured = false;
  std::optional<Command> tare;
  std::optional<Command> zero;
  Renderer render;

  // One line (without terminator) received at `at`. Unit failures keep their
  // kind (kErrUnsupportedUnit, kErrUnknownUnit); every other failure is
  // kErrMalformedLine, with kErrReportedInvalid inside for an error line.
  errs::Result<Reading> Parse(std::string_view line, clock::Instant at) const;
};

// mtsics, kcp, sbi, pnj, in that order; the first is the default.
const std::vector<Dialect>& Dialects();

// The simulated balance's lines, without terminator.
std::string RenderSICS(const Reading& r);
std::string RenderSBI(const Reading& r);
std::string RenderPNJ(const Reading& r);

// The longest line any framer of the system accepts.
inline constexpr std::size_t kMaxLine = 512;

// Cuts a byte stream into lines at CR, LF or CR LF. Belongs to one reader.
class Framer {
 public:
  explicit Framer(std::size_t max = kMaxLine) : max_(max) {}

  struct Pushed {
    std::vector<std::string> lines;
    // kErrLineTooLong when a line outgrew max; the bytes after the one that
    // overflowed are dropped and the next push starts a fresh line.
    errs::Error err;
  };
  Pushed Push(std::string_view bytes);
  void Reset() {
    buf_.clear();
    skip_lf_ = false;
  }

 private:
  std::size_t max_;
  std::string buf_;
  bool skip_lf_ = false;
};

}  // namespace kalvento::devices::scale
