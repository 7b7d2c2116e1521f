/*
 * Reads single raw JSON values leniently and reports what it cannot use as absent, empty or the
 * fallback. Number does the parsing for BoundedInteger, which in turn serves MergeTables, while
 * the text readers share StringOf. The functions keep no state between calls. EncodingFailed is
 * the exception to the leniency, as it throws.
 */
#include "internal/domain/settings/scalars.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <set>

#include "internal/domain/settings/settings.h"
#include "internal/kernel/personname/personname.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::settings {

namespace internal {
// Must not return, because MustEncode dereferences its result directly after this call.
void EncodingFailed(const errs::Error& err) {
  throw errs::Panic("settings: re-encoding a decoded value failed: " + err.Message());
}
}  // namespace internal

namespace {

// A decimal floating-point text (an optional sign, digits, fraction,
// exponent; the words for infinity and not-a-number read but are refused
// as not finite).
std::optional<double> FiniteDecimal(std::string_view text) {
  // std::from_chars takes a minus but no plus, so the plus is removed here. A second sign is
  // refused, or "+-5" would read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Comparing end with the end of the text refuses trailing characters, as in "12x"; ec catches
  // 1e999 as out of range.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// Control (U+0000 to U+001F, U+007F to U+009F), format (Cf) and surrogate
// characters have no place in a name printed on a protocol.
bool HasControlRune(std::string_view text) {
  while (!text.empty()) {
    const utf8::Rune r = utf8::DecodeRune(text);
    text.remove_prefix(r.size);
    const char32_t c = r.value;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    // A zero-width joiner (U+200D) is a format character, for example, and makes the whole name
    // unusable.
    if (type == U_FORMAT_CHAR || type == U_SURROGATE) return true;
  }
  return false;
}

// The text of a JSON string value, or nullopt.
std::optional<std::string> StringOf(std::string_view raw) {
  auto v = jsonx::Parse(raw);
  if (!v || !v->is_string()) return std::nullopt;
  return v->text();
}

bool IsSchemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

}  // namespace

std::optional<double> Number(std::string_view raw) {
  raw = textfold::TrimSpace(raw);
  if (raw.empty()) return std::nullopt;
  auto v = jsonx::Parse(raw);
  if (!v) return std::nullopt;
  if (v->is_number()) return FiniteDecimal(v->text());
  if (v->is_string()) return FiniteDecimal(textfold::TrimSpace(v->text()));
  return std::nullopt;
}

std::int64_t BoundedInteger(std::string_view raw, std::int64_t min, std::int64_t max,
                            std::int64_t fallback) {
  const auto n = Number(raw);
  // Being whole is judged by value, not by spelling, so 1e1 counts as 10 while 24.5 gives the
  // fallback.
  if (!n || std::trunc(*n) != *n) return fallback;
  // The bounds are tested before the cast, since converting a double that does not fit the integer
  // type is undefined behaviour.
  if (*n < static_cast<double>(min) || *n > static_cast<double>(max)) return fallback;
  return static_cast<std::int64_t>(*n);
}

std::string NormalizeBrandColor(std::string_view raw) {
  auto text = StringOf(raw);
  // The text is not trimmed, so a blank before the '#' already makes it invalid.
  if (!text || text->size() != 7 || (*text)[0] != '#') return "";
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = (*text)[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return "";
  }
  for (char& c : *text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return *text;
}

std::vector<std::string> NormalizeOperatorOptions(std::span<const jsonx::Raw> list) {
  constexpr std::size_t kMaxNames = 50;
  constexpr std::size_t kMaxCharacters = 80;
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const jsonx::Raw& element : list) {
    // The limit counts accepted names, so skipped elements use up no place.
    if (out.size() == kMaxNames) break;
    auto text = StringOf(element.text);
    if (!text) continue;
    const std::string name(textfold::TrimSpace(*text));
    // The length is counted in characters, not bytes: "Jörg" counts as 4 although it takes 5 bytes
    // in UTF-8.
    if (name.empty() || utf8::RuneCount(name) > kMaxCharacters || HasControlRune(name)) continue;
    // Keys are entered only for names that passed the checks above, so a rejected name cannot
    // block a later one.
    if (!seen.insert(personname::Fold(name)).second) continue;
    out.push_back(name);
  }
  return out;
}

std::vector<std::string> StringList(std::span<const jsonx::Raw> list) {
  std::vector<std::string> out;
  for (const jsonx::Raw& element : list) {
    auto text = StringOf(element.text);
    if (text && !text->empty()) out.push_back(*std::move(text));
  }
  return out;
}

void MergeTables(Settings& settings, const std::optional<jsonx::Raw>& default_page_size) {
  if (!default_page_size) return;
  const std::int64_t size = BoundedInteger(default_page_size->text, 10, 100, 10);
  bool allowed = false;
  // Being within 10 to 100 is not enough: 30 passes the bounds but is not in the list and becomes
  // 10, while 50 stays.
  for (std::int64_t s : kTablePageSizes) allowed = allowed || s == size;
  settings.tables.default_page_size = allowed ? size : kTablePageSizes[0];
}

std::string EndpointKey(std::string_view address) {
  address = textfold::TrimSpace(address);
  while (address.ends_with('/')) address.remove_suffix(1);
  // Measures the scheme from the start; i stays 0 when the first character is no letter.
  std::size_t i = 0;
  while (i < address.size() && IsSchemeChar(address[i], i == 0)) ++i;
  if (i == 0 || address.substr(i, 3) != "://") return textfold::Lower(address);
  // The search starts behind "://" so that its slashes do not end the authority.
  const std::size_t authority_end = address.find_first_of("/?#", i + 3);
  const std::size_t split =
      authority_end == std::string_view::npos ? address.size() : authority_end;
  return textfold::Lower(address.substr(0, split)) + std::string(address.substr(split));
}

}  // namespace kalvento::domain::settings
