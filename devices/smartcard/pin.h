#pragma once

// The QES PIN, its encodings on the card and the PIN block of a VERIFY.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::devices::smartcard {

// The digits of a QES PIN. They are wiped when the value is dropped, and
// every text form (String, DebugString, streams, formatting, logging) prints
// kHidden only.
class PIN {
 public:
  static constexpr std::string_view kHidden = "smartcard.PIN(hidden)";

  PIN() = default;
  std::size_t Len() const { return digits_.size(); }
  std::string String() const { return std::string(kHidden); }
  std::string DebugString() const { return std::string(kHidden); }
  friend std::ostream& operator<<(std::ostream& os, const PIN&) { return os << kHidden; }

  // The digits themselves, for the PIN block only.
  std::string_view Digits() const { return digits_.view(); }

 private:
  friend errs::Result<PIN> NewPIN(std::string_view text);
  explicit PIN(std::string_view digits) : digits_(digits) {}
  ossl::SecretBytes digits_;
};

// 6 to 12 characters 0 to 9, taken as they are (no trimming); failures wrap
// kErrInvalidPIN.
errs::Result<PIN> NewPIN(std::string_view text);

enum class PINEncoding : int { kFormat2BCD = 0, kASCII = 1 };

// "format-2-bcd", "ascii".
std::string String(PINEncoding encoding);

// The 8-byte format-2 PIN block (ISO 9564-1): 0x20 + the number of digits,
// then one nibble per digit, padded with F nibbles. ASCII encoding is refused
// with kErrASCIIPINEncoding: no attempt is spent on an unverified encoding.
errs::Result<ossl::SecretBytes> PINBlock(std::string_view digits, PINEncoding encoding);

// The encoding a PIN description file announces: the first byte 0x89 that
// has a byte after it starts a tag; a non-zero length whose value lies wholly
// inside the content and begins with 0x02 means ASCII. Anything else is
// format 2.
PINEncoding ParsePINEncoding(std::string_view content);

}  // namespace kalvento::devices::smartcard
