#include "internal/domain/weighing/scan.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/record.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::weighing {
namespace {

// The two patterns of the order reader, compiled once.
const RE2& OrderPattern() {
  static const RE2 re("(?i)(?:order[:/])([A-Za-z0-9-]+)");
  return re;
}
const RE2& FallbackPattern() {
  static const RE2 re("(?i)\\b\\d{4}-[A-Z]{2,4}-[A-Z0-9]{3,8}\\b");
  return re;
}

errs::Error Unreadable() { return CodeError("weighing.qr_unreadable"); }

// The payload as a JSON object: nullopt when it is none (the patterns
// decide then); otherwise its "orderNumber" decides.
std::optional<errs::Result<OrderNumber>> FromJSON(std::string_view payload) {
  jsonx::Reader reader(payload);
  auto value = jsonx::ParseNext(reader);
  if (!value || !value->is_object()) return std::nullopt;
  const jsonx::Value* member = value->Find("orderNumber");
  if (member == nullptr || !(member->is_string() || member->is_number())) {
    return errs::Result<OrderNumber>(errs::Fail(Unreadable()));
  }
  auto number = ParseOrderNumber(member->text());
  if (!number) return errs::Result<OrderNumber>(errs::Fail(Unreadable()));
  return errs::Result<OrderNumber>(std::move(*number));
}

// Letters (general category L) and decimal digits (Nd).
bool LetterOrDigit(char32_t r) {
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
      return true;
    default:
      return false;
  }
}

// Some scanners prefix a symbology identifier such as ]C1 or ]d2.
std::string_view WithoutSymbologyIdentifier(std::string_view text) {
  if (text.size() > 2 && text[0] == ']' &&
      ((text[1] >= 'a' && text[1] <= 'z') || (text[1] >= 'A' && text[1] <= 'Z')) &&
      text[2] >= '0' && text[2] <= '9') {
    return text.substr(3);
  }
  return text;
}

}  // namespace

errs::Result<OrderNumber> ParseQR(std::string_view payload) {
  const std::string_view p = textfold::TrimSpace(payload);
  if (p.empty()) return errs::Fail(Unreadable());
  if (p.front() == '{') {
    if (auto decided = FromJSON(p)) return std::move(*decided);
  }
  const re2::StringPiece input(p.data(), p.size());
  std::string group;
  if (RE2::PartialMatch(input, OrderPattern(), &group)) {
    if (auto n = ParseOrderNumber(group)) return n;
  }
  re2::StringPiece whole;
  if (FallbackPattern().Match(input, 0, input.size(), RE2::UNANCHORED, &whole, 1)) {
    if (auto n = ParseOrderNumber(std::string_view(whole.data(), whole.size()))) return n;
  }
  if (p.find_first_of(" \t\r\n") == std::string_view::npos) {
    if (auto n = ParseOrderNumber(p)) return n;
  }
  return errs::Fail(Unreadable());
}

std::string CanonicalBatch(std::string_view text) {
  std::string_view t = WithoutSymbologyIdentifier(textfold::TrimSpace(text));
  std::size_t pos = 0;
  while (pos < t.size()) {
    const utf8::Rune r = utf8::DecodeRune(t.substr(pos));
    if (r.valid && LetterOrDigit(r.value)) break;
    pos += r.size;
  }
  if (pos >= t.size()) return {};
  return textfold::Upper(t.substr(pos));
}

std::pair<std::string, std::string> AssignBatch(Mass, bool, std::string_view batch,
                                                std::string_view proposed) {
  std::string canonical = CanonicalBatch(batch);
  if (canonical.empty()) return {};
  return {std::move(canonical), CanonicalBatch(proposed)};
}

}  // namespace kalvento::domain::weighing
