/*
 * Maps a field's number to the fixed name that enters its tokens and refuses numbers without one.
 * String and Validate share one range test, so a number has a real name exactly when it is valid.
 */
#include "internal/kernel/crypto/field.h"

#include <array>
#include <string_view>

#include "internal/kernel/crypto/errors.h"
#include "internal/platform/format/format.h"

namespace kalvento::crypto {
namespace {

// Indexed by value; 0 is no field. Stored tokens depend on these names.
constexpr std::array<std::string_view, 6> kNames = {"",
                                                    "order-number-v1",
                                                    "customer-name-v1",
                                                    "username-v1",
                                                    "journal-ref-v1",
                                                    "open-order-number-v1"};

// The upper bound follows the table: with six entries, 1 to 5 are known and 6 is not. A new name
// belongs at the end, since one put in between would shift the numbers after it.
bool Known(std::uint8_t v) { return v >= 1 && v < kNames.size(); }

}  // namespace

std::string Field::String() const {
  if (Known(value_)) return std::string(kNames[value_]);
  return format::Sprintf("field(invalid:%d)", value_);
}

errs::Result<void> Field::Validate() const {
  if (Known(value_)) return {};
  return errs::Fail(errs::Errorf("%w: %d", kErrUnknownIndexField, value_));
}

}  // namespace kalvento::crypto
