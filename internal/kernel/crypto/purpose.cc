/*
 * Maps a purpose's number to its stable text name and rejects numbers that have none. String and
 * Validate share one range check, so a value has a real name exactly when it validates.
 */
#include "internal/kernel/crypto/purpose.h"

#include <array>
#include <string_view>

#include "internal/kernel/crypto/errors.h"
#include "internal/platform/format/format.h"

namespace kalvento::crypto {
namespace {

// Indexed by value; 0 is no purpose. Stored data depends on these names.
constexpr std::array<std::string_view, 7> kNames = {"",
                                                    "document-v1",
                                                    "journal-v1",
                                                    "journal-ref-v1",
                                                    "blind-index-v1",
                                                    "account-name-v1",
                                                    "session-secret-v1"};

// The upper bound follows the table's size, so 1 to 6 pass. 0 is refused although it has a slot,
// which keeps the empty name from being returned.
bool Known(std::uint8_t v) { return v >= 1 && v < kNames.size(); }

}  // namespace

std::string Purpose::String() const {
  if (Known(value_)) return std::string(kNames[value_]);
  // A value of 9 gives "purpose(invalid:9)", so String works on unvalidated values too.
  return format::Sprintf("purpose(invalid:%d)", value_);
}

errs::Result<void> Purpose::Validate() const {
  if (Known(value_)) return {};
  return errs::Fail(errs::Errorf("%w: %d", kErrUnknownPurpose, value_));
}

}  // namespace kalvento::crypto
