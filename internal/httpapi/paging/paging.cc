/*
 * Turns query text into a bounded page and size, and list texts into keys for sorting. Read takes
 * page and then size through ReadInt, which separates an absent parameter from an unusable one and
 * leaves the digits to ParseDecimal. The first failure ends the reading, with InvalidParameter
 * building the error. Fold stands apart and works on UTF-8 text in one pass after lowering it.
 */
#include "internal/httpapi/paging/paging.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::paging {
namespace {

// A decimal integer with an optional sign; nothing when the text is not one
// or lies outside the signed 64-bit range.
std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The negative range reaches one further, to 9223372036854775808 as a magnitude.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying so the magnitude cannot overflow. For a positive number ending in
    // 8, (9223372036854775807 - 8) / 10 is 922337203685477579, so a magnitude of
    // 922337203685477580 is refused, while a final 7 is accepted.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // Negating after taking one off keeps the smallest integer representable, since its magnitude
  // does not fit the signed type.
  return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
}

errs::Result<std::int64_t> ReadInt(const Query& query, std::string_view name, std::int64_t fallback,
                                   std::int64_t min, std::int64_t max) {
  const auto it = query.find(std::string(name));
  if (it == query.end() || it->second.empty()) return fallback;
  const std::optional<std::int64_t> value = ParseDecimal(textfold::TrimSpace(it->second.back()));
  if (!value || *value < min || *value > max) return errs::Fail(InvalidParameter(name));
  return *value;
}

}  // namespace

errs::Error InvalidParameter(std::string_view name) {
  return apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam(name));
}

errs::Result<Page> Read(const Query& query, std::int64_t default_size, std::int64_t ceiling) {
  if (default_size <= 0 || ceiling < default_size) {
    throw errs::Panic("paging: a route needs a default size and a ceiling at or above it");
  }
  KV_ASSIGN_OR_RETURN(const std::int64_t page, ReadInt(query, kPageParameter, 1, 1,
                                                       std::numeric_limits<std::int64_t>::max()));
  KV_ASSIGN_OR_RETURN(const std::int64_t size,
                      ReadInt(query, kSizeParameter, default_size, 1, ceiling));
  return Page{page, size};
}

std::string Fold(std::string_view text) {
  std::string lower = textfold::Lower(textfold::TrimSpace(text));
  // "ä" U+00E4, "ö" U+00F6, "ü" U+00FC and "ß" U+00DF share the lead byte
  // 0xC3, so a text without it has nothing to fold.
  if (lower.find('\xC3') == std::string::npos) return lower;
  std::string folded;
  // Folding never lengthens the text: an umlaut shrinks from two bytes to one, and "ß" and "ss"
  // both take two.
  folded.reserve(lower.size() + 4);
  for (std::size_t pos = 0; pos < lower.size();) {
    const textfold::Rune r = textfold::DecodeRune(lower, pos);
    // A malformed sequence is mapped to 0, which has no case, so its bytes are copied unchanged.
    switch (r.valid ? r.value : 0) {
      case U'\u00E4':
        folded.push_back('a');
        break;
      case U'\u00F6':
        folded.push_back('o');
        break;
      case U'\u00FC':
        folded.push_back('u');
        break;
      case U'\u00DF':
        folded.append("ss");
        break;
      default:
        folded.append(lower, pos, r.size);
    }
    pos += r.size;
  }
  return folded;
}

}  // namespace kalvento::httpapi::paging
