/*
 * Reads configuration variables by name through Get and turns them into text, switches or
 * integers. A blank value counts as not set. Boolean and Integer record an unreadable value in the
 * caller's Problems and return the fallback, so one load can gather several problems; the caller
 * learns of them only by asking Problems::Err once the reading is done.
 */
#include "internal/kernel/config/reading.h"

#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::config {
namespace {

// The load report: its text lists every problem; the problems stay
// reachable as its causes.
class Report : public errs::Node {
 public:
  explicit Report(std::vector<errs::Error> problems) : problems_(std::move(problems)) {}
  std::string Message() const override {
    std::string text = format::Sprintf("configuration is invalid (%d problems):", problems_.size());
    for (const errs::Error& problem : problems_) {
      // The break comes before each entry, so the text ends without one.
      text += "\n  - ";
      text += problem.Message();
    }
    return text;
  }
  // The span points into this report and is valid only while the report lives.
  std::span<const errs::Error> Causes() const override { return problems_; }
  bool HoldsList() const override { return true; }

 private:
  std::vector<errs::Error> problems_;
};

}  // namespace

void Problems::Add(std::string_view name, std::string_view message) {
  problems_.push_back(errs::New(format::Sprintf("%s: %s", name, message)));
}

errs::Error Problems::Err() const {
  if (problems_.empty()) return errs::Error();
  // Copies the list, so problems added later do not show up in an error already handed out.
  return errs::Error(std::make_shared<Report>(problems_));
}

std::string Trim(std::string_view text) { return std::string(textfold::TrimSpace(text)); }

std::string Lower(std::string_view text) { return textfold::Lower(text); }

bool IsSet(const Lookup& lookup, std::string_view name) {
  const auto value = Get(lookup, name);
  return value && !textfold::TrimSpace(*value).empty();
}

std::string Value(const Lookup& lookup, std::string_view name, std::string_view fallback) {
  const auto value = Get(lookup, name);
  if (value) {
    std::string trimmed = Trim(*value);
    if (!trimmed.empty()) return trimmed;
  }
  // The fallback is returned as given, without trimming.
  return std::string(fallback);
}

bool SwitchWord(const Lookup& lookup, std::string_view name) {
  const auto value = Get(lookup, name);
  if (!value) return false;
  const std::string word = Lower(Trim(*value));
  // Other words are silently off, even "t" or "yes"; Boolean accepts "t" and reports "yes".
  return word == "1" || word == "true";
}

bool Boolean(const Lookup& lookup, std::string_view name, bool fallback, Problems& problems) {
  const auto value = Get(lookup, name);
  if (!value) return fallback;
  const std::string word = Trim(*value);
  if (word.empty()) return fallback;
  // Spellings are compared exactly, so "tRuE" is a problem here although SwitchWord takes it.
  for (std::string_view on : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (word == on) return true;
  }
  for (std::string_view off : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (word == off) return false;
  }
  // Quotes the value untrimmed, so stray white space shows in the report.
  problems.Add(name, format::Sprintf("not a switch: %q (want true or false)", *value));
  return fallback;
}

std::int64_t Integer(const Lookup& lookup, std::string_view name, std::int64_t fallback,
                     Problems& problems) {
  const auto value = Get(lookup, name);
  if (!value) return fallback;
  const std::string text = Trim(*value);
  if (text.empty()) return fallback;
  if (auto parsed = ParseInt64(text)) return *parsed;
  problems.Add(name, format::Sprintf("not a whole number: %q", *value));
  return fallback;
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Catches a lone sign as well as empty text; a second sign, as in "+-5", fails the digit check
  // below.
  if (text.empty()) return std::nullopt;
  // Accumulated as a magnitude so that the most negative value fits.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the magnitude cannot pass the limit. For 9223372036854775808
    // the last step compares 922337203685477580 with 922337203685477579 and refuses; with a minus
    // sign the limit is one higher, both sides are equal and it fits.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // The negation is done unsigned, where it wraps: a magnitude of 2^63 has no positive signed form
  // to negate.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

}  // namespace kalvento::config
