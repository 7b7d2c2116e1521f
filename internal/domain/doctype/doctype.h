#pragma once

// The document types the system prints, with their wire keys, stored keys,
// German labels, default paper and the flags printing consults.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::domain::doctype {

// Where a document comes from: 1 made by this system, 2 fetched from the
// partner platform; any other value has no text.
enum class Origin : std::uint8_t { kNone = 0, kLocal = 1, kPartner = 2 };
// "local", "partner" or "".
std::string_view String(Origin origin);

// A type's default paper; empty texts when it has none.
struct Paper {
  std::string size;
  std::string scale;
  std::string orientation;
  friend bool operator==(const Paper&, const Paper&) = default;
};

// A document type number. Numbers outside the table (0, 6, above 10) give
// empty texts, an empty Paper, false flags and origin kNone.
class Type {
 public:
  constexpr Type() = default;
  constexpr explicit Type(std::uint8_t value) : value_(value) {}
  constexpr std::uint8_t value() const { return value_; }

  // The wire key ("label", "order-confirmation").
  std::string_view String() const;
  // The German key of stored records ("etikett").
  std::string_view StoredKey() const;
  // What staff see ("Etikett").
  std::string_view Label() const;
  Paper PaperDefault() const;
  bool PaperEnforced() const;
  doctype::Origin Origin() const;
  // The six types stations print and test.
  bool Canonical() const;
  bool BatchPrintable() const;
  // Printed as a single copy whatever number was asked for.
  bool Chargeable() const;
  bool ShippingOnly() const;

  friend constexpr bool operator==(Type, Type) = default;

 private:
  std::uint8_t value_ = 0;
};

inline constexpr Type kLabel{1};
inline constexpr Type kProtocol{2};
inline constexpr Type kPrescription{3};
inline constexpr Type kInvoice{4};
inline constexpr Type kShippingLabel{5};
inline constexpr Type kBarcode{7};
inline constexpr Type kQR{8};
inline constexpr Type kProductTypeDocument{9};
inline constexpr Type kOrderConfirmation{10};

// A wire key that names no type.
class UnknownTypeError : public errs::Node {
 public:
  explicit UnknownTypeError(std::string value) : value_(std::move(value)) {}
  std::string Message() const override;
  const std::string& Value() const { return value_; }

 private:
  std::string value_;
};

// All nine types in the order 1, 2, 3, 4, 10, 5, 7, 8, 9.
std::span<const Type> Types();

// The type whose wire key equals the text exactly, or UnknownTypeError.
errs::Result<Type> Parse(std::string_view text);
// The type whose stored key equals the text exactly.
std::optional<Type> ParseStoredKey(std::string_view text);

}  // namespace kalvento::domain::doctype
