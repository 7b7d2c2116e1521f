/*
 * Checks QES PIN text, packs its digits into the block a VERIFY carries, and reads a card's PIN
 * encoding from its PIN description file. NewPIN limits what a PIN value can hold, yet PINBlock
 * takes a plain string_view and so checks the digits again itself. The session hands the encoding
 * found by ParsePINEncoding to PINBlock, which refuses ASCII.
 */
#include "devices/smartcard/pin.h"

#include "devices/smartcard/errors.h"
#include "internal/platform/enumtable/enumtable.h"

namespace kalvento::devices::smartcard {
namespace {

constexpr std::size_t kMinDigits = 6;
constexpr std::size_t kMaxDigits = 12;
// Two nibbles per byte after the control byte of an 8-byte block.
constexpr std::size_t kBlockDigits = 14;

constexpr auto kEncodings = enumtable::Of<PINEncoding>({
    {PINEncoding::kFormat2BCD, "format-2-bcd"},
    {PINEncoding::kASCII, "ascii"},
});

}  // namespace

errs::Result<PIN> NewPIN(std::string_view text) {
  if (text.size() < kMinDigits || text.size() > kMaxDigits) {
    return errs::Fail(errs::Errorf("%w: %d digits, expected %d to %d", kErrInvalidPIN, text.size(),
                                   kMinDigits, kMaxDigits));
  }
  for (const char ch : text) {
    if (ch < '0' || ch > '9') {
      return errs::Fail(errs::Errorf("%w: PIN.QES is numeric", kErrInvalidPIN));
    }
  }
  return PIN(text);
}

std::string String(PINEncoding encoding) {
  return std::string(kEncodings.NameOr(encoding, "format-2-bcd"));
}

errs::Result<ossl::SecretBytes> PINBlock(std::string_view digits, PINEncoding encoding) {
  // A default-built PIN has no digits and ends here.
  if (digits.empty()) return errs::Fail(errs::Errorf("%w: empty", kErrInvalidPIN));
  if (encoding == PINEncoding::kASCII) return errs::Fail(kErrASCIIPINEncoding);
  // A block holds 14 digits at most; only digits have a nibble.
  if (digits.size() > kBlockDigits) {
    return errs::Fail(
        errs::Errorf("%w: %d digits do not fit a PIN block", kErrInvalidPIN, digits.size()));
  }
  std::string block(8, '\xff');
  // Seven digits give 0x27; the cap of 14 above keeps the sum at or below 0x2E.
  block[0] = static_cast<char>(0x20 + digits.size());
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char d = digits[i];
    if (d < '0' || d > '9') {
      ossl::Wipe(block);
      return errs::Fail(errs::Errorf("%w: PIN.QES is numeric", kErrInvalidPIN));
    }
    auto& byte = reinterpret_cast<unsigned char&>(block[1 + i / 2]);
    const auto nibble = static_cast<unsigned char>(d - '0');
    // An even index writes the high nibble and sets the low one to F, which the next digit, if
    // there is one, replaces. "1234567" gives 27 12 34 56 7F FF FF FF.
    byte = i % 2 == 0 ? static_cast<unsigned char>((nibble << 4) | 0x0f)
                      : static_cast<unsigned char>((byte & 0xf0) | nibble);
  }
  return ossl::SecretBytes::Adopt(std::move(block));
}

PINEncoding ParsePINEncoding(std::string_view content) {
  for (std::size_t i = 0; i + 1 < content.size(); ++i) {
    if (static_cast<unsigned char>(content[i]) != 0x89) continue;
    const std::size_t length = static_cast<unsigned char>(content[i + 1]);
    // 89 01 02 gives ASCII, as 0 + 1 + 1 = 2 is below the size 3; 89 05 02 claims a value past the
    // end and gives format 2.
    if (length != 0 && i + length + 1 < content.size() && content[i + 2] == '\x02') {
      return PINEncoding::kASCII;
    }
    return PINEncoding::kFormat2BCD;
  }
  return PINEncoding::kFormat2BCD;
}

}  // namespace kalvento::devices::smartcard
