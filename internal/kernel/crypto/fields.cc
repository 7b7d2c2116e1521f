/*
 * Joins byte strings with each length in front, so that "ab", "c" and "a", "bc" give different
 * results.
 */
#include "internal/kernel/crypto/fields.h"

#include <cstddef>

#include "internal/kernel/crypto/errors.h"

namespace kalvento::crypto {

errs::Result<std::string> EncodeFields(std::initializer_list<std::string_view> fields) {
  constexpr std::size_t kMaxField = 0xFFFF;
  std::size_t total = 0;
  // The first pass refuses an over-long field before anything is copied and sums the exact size,
  // so out never grows and leaves no stale copies of its bytes behind.
  for (std::string_view f : fields) {
    if (f.size() > kMaxField) return errs::Fail(kErrFieldTooLong);
    total += 2 + f.size();
  }
  std::string out;
  out.reserve(total);
  for (std::string_view f : fields) {
    // A 300-byte field gets the prefix 0x01 0x2C: 300 >> 8 is 1 and 300 & 0xFF is 44.
    out.push_back(static_cast<char>(f.size() >> 8));
    out.push_back(static_cast<char>(f.size() & 0xFF));
    out.append(f);
  }
  return out;
}

}  // namespace kalvento::crypto
