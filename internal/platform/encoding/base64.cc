#include "internal/platform/encoding/base64.h"

#include <array>
#include <cstdint>

namespace kalvento::encoding {
namespace {

constexpr std::string_view kStandardChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLSafeChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

using DecodeMap = std::array<std::uint8_t, 256>;

constexpr DecodeMap MakeDecodeMap(std::string_view chars) {
  DecodeMap map{};
  map.fill(kInvalid);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    map[static_cast<unsigned char>(chars[i])] = static_cast<std::uint8_t>(i);
  }
  return map;
}

constexpr DecodeMap kStandardMap = MakeDecodeMap(kStandardChars);
constexpr DecodeMap kURLSafeMap = MakeDecodeMap(kURLSafeChars);

errs::Error Illegal(std::size_t offset) {
  return errs::New("encoding: illegal base64 data at input byte " + std::to_string(offset));
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::string Base64::Encode(std::string_view bytes) const {
  const std::string_view chars = url_safe_ ? kURLSafeChars : kStandardChars;
  // Written in place, a whole group of three bytes at a time.
  std::string out(EncodedLen(bytes.size()), '\0');
  char* put = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, put += 4) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    put[0] = chars[v >> 18 & 0x3F];
    put[1] = chars[v >> 12 & 0x3F];
    put[2] = chars[v >> 6 & 0x3F];
    put[3] = chars[v & 0x3F];
  }
  const std::size_t rest = bytes.size() - whole;
  if (rest == 0) return out;
  std::uint32_t v = std::uint32_t{in[whole]} << 16;
  if (rest == 2) v |= std::uint32_t{in[whole + 1]} << 8;
  *put++ = chars[v >> 18 & 0x3F];
  *put++ = chars[v >> 12 & 0x3F];
  if (rest == 2) *put++ = chars[v >> 6 & 0x3F];
  if (padded_) {
    for (std::size_t k = rest; k < 3; ++k) *put++ = '=';
  }
  return out;
}

errs::Result<std::string> Base64::DecodeStrict(std::string_view text) const {
  return Decode(text, /*strict=*/true);
}

errs::Result<std::string> Base64::DecodeLenient(std::string_view text) const {
  return Decode(text, /*strict=*/false);
}

std::size_t Base64::EncodedLen(std::size_t n) const {
  if (padded_) return (n + 2) / 3 * 4;
  return n / 3 * 4 + (n % 3 * 8 + 5) / 6;
}

std::size_t Base64::DecodedLen(std::size_t n) const {
  if (padded_) return n / 4 * 3;
  return n / 4 * 3 + n % 4 * 6 / 8;
}

errs::Result<std::string> Base64::Decode(std::string_view text, bool strict) const {
  const DecodeMap& map = url_safe_ ? kURLSafeMap : kStandardMap;
  const auto skippable = [strict](char c) { return !strict && IsLineBreak(c); };

  // Every four characters give at most three bytes; the rest is cut off at
  // the end.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  char* put = out.data();
  std::uint32_t acc = 0;        // bits of the current group of four characters
  int count = 0;                // characters in the current group
  std::size_t group_start = 0;  // offset of the group's first character
  std::size_t last_char = 0;    // offset of the most recent alphabet character
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    // A whole group of four alphabet characters at once; anything else goes
    // character by character below.
    while (count == 0 && i + 4 <= text.size()) {
      const std::uint8_t a = map[static_cast<unsigned char>(text[i])];
      const std::uint8_t b = map[static_cast<unsigned char>(text[i + 1])];
      const std::uint8_t c = map[static_cast<unsigned char>(text[i + 2])];
      const std::uint8_t d = map[static_cast<unsigned char>(text[i + 3])];
      if (((a | b | c | d) & 0xC0) != 0) break;
      const std::uint32_t v = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 |
                              std::uint32_t{c} << 6 | std::uint32_t{d};
      put[0] = static_cast<char>(v >> 16);
      put[1] = static_cast<char>(v >> 8 & 0xFF);
      put[2] = static_cast<char>(v & 0xFF);
      put += 3;
      last_char = i + 3;
      i += 4;
    }
    if (i == text.size()) break;
    const char c = text[i];
    const std::uint8_t v = map[static_cast<unsigned char>(c)];
    if (v != kInvalid) {
      if (count == 0) group_start = i;
      acc = acc << 6 | v;
      last_char = i;
      if (++count == 4) {
        put[0] = static_cast<char>(acc >> 16);
        put[1] = static_cast<char>(acc >> 8 & 0xFF);
        put[2] = static_cast<char>(acc & 0xFF);
        put += 3;
        acc = 0;
        count = 0;
      }
      continue;
    }
    if (skippable(c)) continue;
    if (padded_ && c == '=') break;
    return errs::Fail(Illegal(i));
  }

  if (i < text.size()) {
    // Padding starts at i: it must complete a group of at least two
    // characters and end the text.
    if (count < 2) return errs::Fail(Illegal(i));
    std::size_t missing = 4 - count;
    std::size_t j = i;
    while (missing > 0) {
      if (j == text.size()) return errs::Fail(Illegal(j));
      if (text[j] == '=') {
        --missing;
      } else if (!skippable(text[j])) {
        return errs::Fail(Illegal(j));
      }
      ++j;
    }
    for (; j < text.size(); ++j) {
      if (!skippable(text[j])) return errs::Fail(Illegal(j));
    }
  } else if (count == 1 || (padded_ && count != 0)) {
    return errs::Fail(Illegal(group_start));
  }

  if (count == 2) {
    if (strict && (acc & 0xF) != 0) return errs::Fail(Illegal(last_char));
    *put++ = static_cast<char>(acc >> 4);
  } else if (count == 3) {
    if (strict && (acc & 0x3) != 0) return errs::Fail(Illegal(last_char));
    *put++ = static_cast<char>(acc >> 10);
    *put++ = static_cast<char>(acc >> 2 & 0xFF);
  }
  out.resize(static_cast<std::size_t>(put - out.data()));
  return out;
}

}  // namespace kalvento::encoding
