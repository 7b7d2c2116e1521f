#pragma once

// The identity of a product type: its product key or name in normal form
// (words joined by single spaces, lower case, 1 to 200 characters, none a
// control or format character).

#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::domain::products {

// The longest key, in characters (code points).
inline constexpr std::size_t kMaxKeyRunes = 200;

class Key {
 public:
  Key() = default;
  const std::string& String() const { return text_; }
  bool IsZero() const { return text_.empty(); }
  friend bool operator==(const Key&, const Key&) = default;
  friend auto operator<=>(const Key&, const Key&) = default;

 private:
  friend std::optional<Key> KeyOf(std::string_view product_key, std::string_view product_name);
  friend errs::Result<Key> ParseKey(std::string_view text);
  explicit Key(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The normal form of text, or nothing when it has none (empty, too long, or
// holding a control or format character).
std::optional<std::string> NormalizeKey(std::string_view text);

// Why a text has no normal form; kNone when it has one.
enum class KeyRefusal { kNone, kEmpty, kTooLong, kCharacter };
KeyRefusal RefusalOf(std::string_view text);

// The rules of a product type's display name, checked on the trimmed text:
// at most kMaxKeyRunes characters and no control character (line breaks and
// tabs included) or format character. Blank is kEmpty.
KeyRefusal NameRefusalOf(std::string_view name);

// The normalised product key when it normalises, else the normalised product
// name when that does, else nothing.
std::optional<Key> KeyOf(std::string_view product_key, std::string_view product_name);

// The key of a product type being created, after its display name passed
// its rules: KeyOf, or the fault naming the field productName and the rule
// its name broke (product_type.product_name_required when it is blank and
// the product key gives no key, validation.too_long, validation.malformed).
errs::Result<Key> CreationKey(std::string_view product_key, std::string_view product_name);

// Accepts only a text already in normal form, byte for byte; anything else is
// product_type.key_invalid naming the text as given.
errs::Result<Key> ParseKey(std::string_view text);

}  // namespace kalvento::domain::products
