#include "internal/domain/products/key.h"

#include <unicode/uchar.h>

#include "internal/domain/products/error.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::products {
namespace {

bool RefusedInKey(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

}  // namespace

std::optional<std::string> NormalizeKey(std::string_view text) {
  // Words joined by single spaces; a malformed byte becomes U+FFFD before
  // lower-casing so that every key is valid UTF-8.
  std::string joined;
  for (std::string_view word : textfold::Fields(text)) {
    if (!joined.empty()) joined.push_back(' ');
    while (!word.empty()) {
      const utf8::Rune r = utf8::DecodeRune(word);
      utf8::AppendRune(joined, r.value);
      word.remove_prefix(r.size);
    }
  }
  std::string lower = textfold::Lower(joined);
  if (lower.empty()) return std::nullopt;
  std::size_t runes = 0;
  for (std::string_view rest = lower; !rest.empty();) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    if (RefusedInKey(r.value)) return std::nullopt;
    if (++runes > kMaxKeyRunes) return std::nullopt;
    rest.remove_prefix(r.size);
  }
  return lower;
}

std::optional<Key> KeyOf(std::string_view product_key, std::string_view product_name) {
  if (auto k = NormalizeKey(product_key)) return Key(std::move(*k));
  if (auto n = NormalizeKey(product_name)) return Key(std::move(*n));
  return std::nullopt;
}

errs::Result<Key> ParseKey(std::string_view text) {
  auto normal = NormalizeKey(text);
  if (!normal || *normal != text) {
    return errs::Fail(
        NewError(Fault{.code = std::string(kCodeKeyInvalid), .key = std::string(text)}));
  }
  return Key(std::move(*normal));
}

}  // namespace kalvento::domain::products
