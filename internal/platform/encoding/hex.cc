/*
 * Converts bytes to hexadecimal text and back; decoding checks the whole text before building
 * output, so its second loop can use the digit values untested.
 */
#include "internal/platform/encoding/hex.h"

namespace kalvento::encoding {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EncodeHex(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, byte 0xA0 would be negative and so would its shifted index; as
    // unsigned it is 160, giving digits 10 and 0.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

errs::Result<std::string> DecodeHex(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (DigitValue(text[i]) < 0) {
      return errs::Fail(errs::New("encoding: illegal hex data at input byte " + std::to_string(i)));
    }
  }
  // Past this test text[i + 1] below stays in range.
  if (text.size() % 2 != 0) return errs::Fail(errs::New("encoding: odd length hex string"));
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    out += static_cast<char>(DigitValue(text[i]) << 4 | DigitValue(text[i + 1]));
  }
  return out;
}

}  // namespace kalvento::encoding
