/*
 * Converts between the text lines of balances and readings, with each protocol described as data:
 * a line pattern, lookup tables for its tokens, commands with their reply patterns, and a
 * renderer. Received bytes go through Framer::Push, which cuts them into lines and keeps an
 * unfinished line between calls. Dialect::Parse then matches one line, looks up the captured
 * tokens and builds the reading. The renderers go the other way, from a reading to a line.
 * Dialects() builds the shared table on first use.
 */
#include "devices/scale/dialect.h"

#include <re2/re2.h>

#include <utility>

#include "devices/scale/errors.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::scale {
namespace {

using namespace std::chrono_literals;

// The leading S is literal and the second token is the status. The weight is optional as a whole,
// so both "S I" and "S S     12.500 g" match.
constexpr std::string_view kSICSLine =
    R"(^S\s+(?P<status>[SDI+-])(?:\s+(?P<sign>[+-])?\s*(?P<value>[0-9][0-9.]*)(?:\s+(?P<unit>[A-Za-z]+))?)?\s*$)";
// After an optional quantity comes either a condition word or a number. A lone "H" is a status,
// since a quantity must be followed by a blank and more text. Three blanks count as a unit only
// with at least one more blank before them, so a number followed by four blanks gives the unit "
// ".
constexpr std::string_view kSBILine =
    R"(^(?:Stat\s+)?(?:(?P<quantity>[A-Za-z]{1,2})\s+)?(?:(?P<status>Low|High|Cal\.Run\.|Cal\.End|Stat|[HL])\s*|(?P<sign>[+-])?\s*(?P<value>[0-9][0-9.]*)(?:\s+(?P<unit>[A-Za-z]+|!| {3}))?\s*)$)";
// The fields after the number have fixed widths, so a one-letter unit is captured with its blank,
// as " g". A digit after a slash is captured apart: "12.34/5" gives value 12.34 and unverified 5.
constexpr std::string_view kPNJLine =
    R"(^(?P<sign>[+-]) *(?P<value>[0-9]+(?:\.[0-9]+)?)(?:/(?P<unverified>[0-9]))?(?P<unit>[ A-Za-z%]{2})[LGH ](?P<status>[SU ])$)";

// The error line of the PNJ renderer for every reading without a value.
constexpr std::string_view kPNJErrorLine = "+0000.000 g E";

// The sign is cut from the text so that callers can print it before the padding. This also avoids
// negating the mantissa, which would overflow for the lowest int64.
std::string Magnitude(const Weight& w) {
  const std::int64_t m = w.Mantissa();
  std::string text = FormatDecimal(m, w.Decimals());
  if (m < 0) text.erase(0, 1);
  return text;
}

// Reports the weight of the given reading: 12.500 g becomes "T S     12.500 g", which the tare
// confirmation pattern in SICS() accepts.
Renderer SICSTareReply() {
  return [](const Reading& r) {
    return format::Sprintf("T S %10s %s", FormatDecimal(r.value.Mantissa(), r.value.Decimals()),
                           String(r.value.unit()));
  };
}

Renderer FixedReply(std::string text) {
  return [text = std::move(text)](const Reading&) { return text; };
}

// The kUnknown quantity in these helpers means "says nothing", so Parse and Override leave the
// reading's quantity as it was.
LineStatus Stable() { return {Stability::kStable, Quantity::kUnknown, Condition::kOK}; }
LineStatus Unstable() { return {Stability::kUnstable, Quantity::kUnknown, Condition::kOK}; }
LineStatus Because(Condition c) { return {Stability::kUnknown, Quantity::kUnknown, c}; }

Dialect SICS(std::string name, std::string vendor) {
  Dialect d;
  d.name = std::move(name);
  d.vendor = std::move(vendor);
  d.line = Pattern(kSICSLine);
  // Every character the status group of kSICSLine admits needs an entry here; Parse rejects a line
  // whose status is not in the table.
  d.status = {{"S", Stable()},
              {"D", Unstable()},
              {"I", Because(Condition::kBusy)},
              {"+", Because(Condition::kOverload)},
              {"-", Because(Condition::kUnderload)}};
  d.request = "SI\r\n";
  // The first pattern recognises the confirmation "T S", the second the refusals "T I", "T +" and
  // "T -". The closing (\s|$) keeps a longer word from matching.
  d.tare =
      Command{"T\r\n", Pattern(R"(^T\s+S(\s|$))"), Pattern(R"(^T\s+[I+-](\s|$))"), SICSTareReply()};
  d.zero = Command{"Z\r\n", Pattern(R"(^Z\s+A(\s|$))"), Pattern(R"(^Z\s+[I+-](\s|$))"),
                   FixedReply("Z A")};
  d.render = RenderSICS;
  return d;
}

Dialect SBI() {
  Dialect d;
  d.name = "sbi";
  d.vendor = "Sartorius (SBI)";
  d.line = Pattern(kSBILine);
  d.status = {{"Low", Because(Condition::kUnderload)}, {"High", Because(Condition::kOverload)},
              {"Cal.Run.", Because(Condition::kBusy)}, {"Cal.End", Because(Condition::kBusy)},
              {"Stat", Because(Condition::kBusy)},     {"H", Because(Condition::kOverload)},
              {"L", Because(Condition::kUnderload)}};
  // The line pattern admits any one or two letters as quantity, so this table decides which are
  // valid. Others make Parse fail.
  d.quantity = {{"N", Quantity::kNet},
                {"G", Quantity::kGross},
                {"B", Quantity::kGross},
                {"T", Quantity::kTare},
                {"PT", Quantity::kTare}};
  // In this dialect the unit field carries the stability: a unit is shown when stable, "!" or
  // blanks when not. Parse applies this table after the status.
  d.unit_status = {
      {"!", Unstable()}, {"   ", Unstable()}, {"g", Stable()}, {"mg", Stable()}, {"kg", Stable()}};
  // The hex escape ends before P because P is no hex digit; a letter from A to F in its place
  // would become part of the escape.
  d.request = "\x1bP\r\n";
  d.measured = true;
  // The SBI tare goes without ESC and is never confirmed.
  d.tare = Command{"T\r\n", Pattern(), Pattern(), nullptr};
  d.render = RenderSBI;
  return d;
}

Dialect PNJ() {
  Dialect d;
  d.name = "pnj";
  d.vendor = "KERN PNJ";
  d.default_baud_rate = 1200;
  d.baud_rates = {1200, 2400, 4800, 9600, 19200};
  d.probe_dwell = 700ms;
  d.line = Pattern(kPNJLine);
  // The blank needs its own entry although it says nothing about stability, as Parse would
  // otherwise report an unknown status.
  d.status = {{"S", Stable()}, {"U", Unstable()}, {" ", LineStatus{}}};
  d.request = "O8\r\n";
  d.request_ack = Pattern("^A00$");
  d.request_nak = Pattern("^E0[124]$");
  d.request_reply = "A00";
  // The renderer's error line has 12 characters before its E and so falls within this range.
  d.error_line = Pattern("^[ -~]{11,13}E$");
  d.measured = true;
  d.tare = Command{"TT\r\n", Pattern("^A00$"), Pattern("^E0[124]$"), FixedReply("A00")};
  d.render = RenderPNJ;
  return d;
}

// The named groups of one match; a group that took no part is empty.
struct Groups {
  std::string_view status, quantity, sign, value, unverified, unit;
};

// The groups are views into line, which must outlive them. The pattern must hold a compiled
// expression, which Parse checks with present() first.
bool MatchGroups(const Pattern& p, std::string_view line, Groups* out) {
  const re2::RE2& re = *p.re();
  // One more than the capturing groups, because slot 0 takes the whole match.
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
  if (!re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED,
                sub.data(), n)) {
    return false;
  }
  for (const auto& [name, index] : re.NamedCapturingGroups()) {
    const re2::StringPiece& s = sub[static_cast<std::size_t>(index)];
    // RE2 gives a group that took no part a null data pointer, which is replaced by an empty
    // string here.
    const std::string_view v(s.data() == nullptr ? "" : s.data(), s.size());
    if (name == "status") out->status = v;
    if (name == "quantity") out->quantity = v;
    if (name == "sign") out->sign = v;
    if (name == "value") out->value = v;
    if (name == "unverified") out->unverified = v;
    if (name == "unit") out->unit = v;
  }
  return true;
}

// Copies only what from states: for the unit "!" the stability becomes unstable while a net
// quantity read earlier stays net.
void Override(const LineStatus& from, Reading* r) {
  if (from.stability != Stability::kUnknown) r->stability = from.stability;
  if (from.quantity != Quantity::kUnknown) r->quantity = from.quantity;
  if (from.condition != Condition::kOK) r->condition = from.condition;
}

}  // namespace

// Copies of a Pattern share one compiled expression. A pattern that does not compile throws; for
// the built-in dialects that happens on the first call of Dialects().
Pattern::Pattern(std::string_view text) {
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(text.data(), text.size()));
  if (!re->ok()) throw errs::Panic("scale: line pattern does not compile: " + re->error());
  re_ = std::move(re);
}

// An empty pattern matches nothing, so a dialect may leave one out. PartialMatch searches anywhere
// in the line, so patterns need their own ^ and $.
bool Pattern::Match(std::string_view line) const {
  if (!re_) return false;
  return re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *re_);
}

// Built once, even with concurrent first calls, and never destroyed, so references stay valid
// during program exit. mtsics stands before kcp, and both read the same lines.
const std::vector<Dialect>& Dialects() {
  static const std::vector<Dialect>* const dialects = new std::vector<Dialect>{
      SICS("mtsics", "Mettler-Toledo (MT-SICS)"), SICS("kcp", "Kern (KCP)"), SBI(), PNJ()};
  return *dialects;
}

errs::Result<Reading> Dialect::Parse(std::string_view text, clock::Instant at) const {
  // Tested before the line pattern so that a reported error also carries kErrReportedInvalid
  // instead of being merely unreadable.
  if (error_line.Match(text)) {
    return errs::Fail(errs::Errorf("%w: %w: %s reported invalid data %q", kErrMalformedLine,
                                   kErrReportedInvalid, name, text));
  }
  Groups g;
  if (!line.present() || !MatchGroups(line, text, &g)) {
    return errs::Fail(errs::Errorf("%w: %s cannot read %q", kErrMalformedLine, name, text));
  }
  Reading r;
  r.at = at;
  r.raw = std::string(text);
  r.stability = default_status.stability;
  r.quantity = default_status.quantity;
  r.condition = default_status.condition;
  if (!g.status.empty()) {
    const auto it = status.find(g.status);
    if (it == status.end()) {
      return errs::Fail(
          errs::Errorf("%w: %s: unknown status %q in %q", kErrMalformedLine, name, g.status, text));
    }
    // A status replaces the default stability and condition outright, even with unknown, but
    // replaces the quantity only when it names one.
    r.stability = it->second.stability;
    r.condition = it->second.condition;
    if (it->second.quantity != Quantity::kUnknown) r.quantity = it->second.quantity;
  }
  if (!g.quantity.empty()) {
    const auto it = quantity.find(g.quantity);
    if (it == quantity.end()) {
      return errs::Fail(errs::Errorf("%w: %s: unknown quantity %q in %q", kErrMalformedLine, name,
                                     g.quantity, text));
    }
    r.quantity = it->second;
  }
  // The unverified digit is the last digit of the weight: "12.34" and "5" give "12.345".
  const std::string number = std::string(g.value) + std::string(g.unverified);
  if (number.empty()) {
    // A line without a number is complete when it gives a condition, as "S I" does. "S S" has
    // neither a weight nor a condition and fails below.
    if (r.condition != Condition::kOK) return r;
    return errs::Fail(errs::Errorf("%w: %s: no weight in %q", kErrMalformedLine, name, text));
  }
  if (!g.unit.empty()) {
    if (const auto it = unit_status.find(g.unit); it != unit_status.end()) {
      Override(it->second, &r);
      // A marker such as "!" does not tell what the number is measured in, so the reading is
      // returned with its stability but without a value. A metric unit goes on to be parsed.
      if (!IsMetricUnit(g.unit)) return r;
    }
  }
  auto unit = ParseUnit(g.unit);
  if (!unit) return errs::Fail(errs::Errorf("%s: %w (line %q)", name, unit.error(), text));
  auto value = ParseWeight(std::string(g.sign) + number, *unit);
  if (!value) return errs::Fail(errs::Errorf("%s: %w (line %q)", name, value.error(), text));
  r.value = *value;
  return r;
}

// A condition replaces the weight. Unknown stability is written as "D", so it reads back as
// unstable.
std::string RenderSICS(const Reading& r) {
  switch (r.condition) {
    case Condition::kOverload:
      return "S +";
    case Condition::kUnderload:
      return "S -";
    case Condition::kBusy:
      return "S I";
    case Condition::kOK:
      break;
  }
  return format::Sprintf("S %s %10s %s", r.stability == Stability::kStable ? "S" : "D",
                         FormatDecimal(r.value.Mantissa(), r.value.Decimals()),
                         String(r.value.unit()));
}

// Busy gives an empty string, and an unknown quantity leaves out the prefix. A stable net 12.500 g
// becomes "N  +   12.500 g  ".
std::string RenderSBI(const Reading& r) {
  switch (r.condition) {
    case Condition::kOverload:
      return "H";
    case Condition::kUnderload:
      return "L";
    case Condition::kBusy:
      return "";
    case Condition::kOK:
      break;
  }
  std::string prefix;
  switch (r.quantity) {
    case Quantity::kGross:
      prefix = "G  ";
      break;
    case Quantity::kNet:
      prefix = "N  ";
      break;
    case Quantity::kTare:
      prefix = "T  ";
      break;
    case Quantity::kUnknown:
      break;
  }
  // Anything but stable prints "!" in place of the unit, so Parse gets no value back from such a
  // line.
  const std::string unit = r.stability == Stability::kStable ? String(r.value.unit()) : "!";
  return format::Sprintf("%s%s%9s %-3s", prefix, r.value.Negative() ? "-" : "+", Magnitude(r.value),
                         unit);
}

// A reading with a condition or without a value becomes the error line, which Parse rejects. A
// stable 12.500 g becomes "+  12.500 g S", where the unit is padded to the two characters the
// pattern requires.
std::string RenderPNJ(const Reading& r) {
  if (r.condition != Condition::kOK || !r.HasValue()) return std::string(kPNJErrorLine);
  std::string stability = " ";
  if (r.stability == Stability::kStable) stability = "S";
  if (r.stability == Stability::kUnstable) stability = "U";
  return format::Sprintf("%s%8s%2s %s", r.value.Negative() ? "-" : "+", Magnitude(r.value),
                         String(r.value.unit()), stability);
}

// Unfinished text and skip_lf_ persist between calls, so a line, or a CR LF pair, may be split
// over two reads.
Framer::Pushed Framer::Push(std::string_view bytes) {
  Pushed out;
  for (char b : bytes) {
    if (skip_lf_) {
      skip_lf_ = false;
      if (b == '\n') continue;
    }
    if (b == '\n' || b == '\r') {
      if (b == '\r') skip_lf_ = true;
      // Empty lines are dropped, so repeated terminators yield nothing.
      if (!buf_.empty()) {
        out.lines.push_back(std::move(buf_));
        // A moved-from string has an unspecified value; clearing it makes the next line start
        // empty.
        buf_.clear();
      }
      continue;
    }
    // A line of exactly max_ bytes is still accepted; the next byte before a terminator fails.
    // Lines completed earlier in this call are returned with the error, and the remaining bytes of
    // the call are discarded.
    if (buf_.size() >= max_) {
      buf_.clear();
      out.err = errs::Errorf("%w: no terminator within %d bytes \u2014 wrong baud rate?",
                             kErrLineTooLong, max_);
      return out;
    }
    buf_.push_back(b);
  }
  return out;
}

}  // namespace kalvento::devices::scale
