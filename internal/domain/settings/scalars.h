#pragma once

// Readers of single stored values with which the settings are merged and
// patched: numbers written as numbers or numeric texts, whole numbers within
// bounds, the brand colour, the operator list, string lists, the table page
// size and the key under which two endpoint addresses count as the same.
// None of them fails: an unreadable value is not present, or gives the
// fallback or the empty text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::settings {

struct Settings;

// The allowed default page sizes of tables, in order; the first is the
// default.
inline constexpr std::array<std::int64_t, 4> kTablePageSizes = {10, 20, 50, 100};

// A JSON number, or a JSON string holding a decimal number (trimmed), when
// finite. Blank input, null, other JSON types, NaN and infinities are not
// present.
std::optional<double> Number(std::string_view raw);
// The number when it is whole and within [min, max]; the fallback otherwise.
std::int64_t BoundedInteger(std::string_view raw, std::int64_t min, std::int64_t max,
                            std::int64_t fallback);
// A JSON string of exactly "#" and six hexadecimal digits, lower-cased;
// anything else gives the empty text.
std::string NormalizeBrandColor(std::string_view raw);
// The operator names: each JSON string trimmed; kept when non-empty, at most
// 80 characters and free of control, format and surrogate characters; a
// name whose person-name key repeats an accepted one is skipped; at most 50.
std::vector<std::string> NormalizeOperatorOptions(std::span<const jsonx::Raw> list);
// The non-empty JSON strings of the list, untrimmed, in order.
std::vector<std::string> StringList(std::span<const jsonx::Raw> list);
// With a stored tables block, its default page size when it is one of
// kTablePageSizes, else 10; without one, nothing changes.
void MergeTables(Settings& settings, const std::optional<jsonx::Raw>& default_page_size);

// The comparison key of an endpoint address: trimmed, trailing slashes
// removed, then scheme and authority lower-cased and the rest kept; without
// a scheme the whole text lower-cased.
std::string EndpointKey(std::string_view address);

// The JSON text of a value just decoded; a failure is a programming error
// and throws errs::Panic "settings: re-encoding a decoded value failed: ...".
template <class T>
std::string MustEncode(const T& value);

namespace internal {
[[noreturn]] void EncodingFailed(const errs::Error& err);
}  // namespace internal

template <class T>
std::string MustEncode(const T& value) {
  auto text = jsonx::Encode(value);
  if (!text) internal::EncodingFailed(text.error());
  return *std::move(text);
}

}  // namespace kalvento::domain::settings
