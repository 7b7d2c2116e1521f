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

// Whether the characters of a non-empty text pass: none refused, at most
// kMaxKeyRunes of them. A refused character is the stronger reason: it
// stays refused however the text is shortened.
KeyRefusal CheckCharacters(std::string_view text) {
  if (text.empty()) return KeyRefusal::kEmpty;
  std::size_t runes = 0;
  KeyRefusal refusal = KeyRefusal::kNone;
  for (std::string_view rest = text; !rest.empty();) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    if (RefusedInKey(r.value)) return KeyRefusal::kCharacter;
    if (++runes > kMaxKeyRunes) refusal = KeyRefusal::kTooLong;
    rest.remove_prefix(r.size);
  }
  return refusal;
}

// The normal form, or why there is none.
KeyRefusal Normalize(std::string_view text, std::string* out) {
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
  const KeyRefusal refusal = CheckCharacters(lower);
  if (refusal == KeyRefusal::kNone && out != nullptr) *out = std::move(lower);
  return refusal;
}

}  // namespace

std::optional<std::string> NormalizeKey(std::string_view text) {
  std::string normal;
  if (Normalize(text, &normal) != KeyRefusal::kNone) return std::nullopt;
  return normal;
}

KeyRefusal RefusalOf(std::string_view text) { return Normalize(text, nullptr); }

KeyRefusal NameRefusalOf(std::string_view name) {
  return CheckCharacters(textfold::TrimSpace(name));
}

std::optional<Key> KeyOf(std::string_view product_key, std::string_view product_name) {
  if (auto k = NormalizeKey(product_key)) return Key(std::move(*k));
  if (auto n = NormalizeKey(product_name)) return Key(std::move(*n));
  return std::nullopt;
}

errs::Result<Key> CreationKey(std::string_view product_key, std::string_view product_name) {
  const auto refused = [](std::string_view code) {
    return errs::Fail(NewError(Fault{.code = std::string(code), .field = "productName"}));
  };
  switch (NameRefusalOf(product_name)) {
    case KeyRefusal::kTooLong:
      return refused(kCodeTooLong);
    case KeyRefusal::kCharacter:
      return refused(kCodeMalformed);
    case KeyRefusal::kEmpty:
    case KeyRefusal::kNone:
      break;
  }
  std::optional<Key> key = KeyOf(product_key, product_name);
  if (!key) return refused(kCodeProductNameRequired);
  return *std::move(key);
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
