#pragma once

// The uses of a derived key. The text form of a purpose enters key derivation
// and the associated data of every envelope sealed under it.

#include <cstdint>
#include <string>

#include "internal/platform/errs/errs.h"

namespace kalvento::crypto {

class Purpose {
 public:
  constexpr explicit Purpose(std::uint8_t value) : value_(value) {}

  constexpr std::uint8_t value() const { return value_; }
  // The name of a valid purpose, else "purpose(invalid:N)".
  std::string String() const;
  // Accepts the six purposes; anything else gives "crypto: unknown purpose: N".
  errs::Result<void> Validate() const;

  friend constexpr bool operator==(Purpose, Purpose) = default;

 private:
  std::uint8_t value_;
};

// Stored documents (context: the collection) and sealed installation files.
inline constexpr Purpose kPurposeDocument{1};
// Journal entries of the document store.
inline constexpr Purpose kPurposeJournal{2};
// Reserved: valid, but nothing seals under it.
inline constexpr Purpose kPurposeJournalRef{3};
// The blind-index key.
inline constexpr Purpose kPurposeBlindIndex{4};
// Reserved: valid, but nothing seals under it.
inline constexpr Purpose kPurposeAccountName{5};
// Secrets derived directly under the platform scope (session signing, release).
inline constexpr Purpose kPurposeSessionSecret{6};

}  // namespace kalvento::crypto
