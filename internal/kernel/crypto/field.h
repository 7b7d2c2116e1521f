#pragma once

// The lookup fields that have blind-index tokens. The text form of a field
// enters every token computed for it.

#include <cstdint>
#include <string>

#include "internal/platform/errs/errs.h"

namespace kalvento::crypto {

class Field {
 public:
  constexpr explicit Field(std::uint8_t value) : value_(value) {}

  constexpr std::uint8_t value() const { return value_; }
  // The name of a valid field, else "field(invalid:N)".
  std::string String() const;
  // Accepts the five fields; anything else gives "crypto: unknown index field: N".
  errs::Result<void> Validate() const;

  friend constexpr bool operator==(Field, Field) = default;

 private:
  std::uint8_t value_;
};

inline constexpr Field kFieldOrderNumber{1};
inline constexpr Field kFieldCustomerName{2};
inline constexpr Field kFieldUsername{3};
inline constexpr Field kFieldJournalRef{4};
// Declared and valid, though nothing maps a store field name to it yet.
inline constexpr Field kFieldOpenOrderNumber{5};

}  // namespace kalvento::crypto
