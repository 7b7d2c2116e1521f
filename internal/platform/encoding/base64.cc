#include "internal/platform/encoding/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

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

// For each position in a group of four, every character's six bits already
// shifted into place; characters outside the alphabet carry kGroupInvalid,
// which no valid group can produce.
constexpr std::uint32_t kGroupInvalid = 1u << 24;
using GroupTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr GroupTables MakeGroupTables(std::string_view chars) {
  GroupTables tables{};
  for (auto& table : tables) table.fill(kGroupInvalid);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto c = static_cast<unsigned char>(chars[i]);
    for (std::size_t k = 0; k < 4; ++k) {
      tables[k][c] = static_cast<std::uint32_t>(i) << (6 * (3 - k));
    }
  }
  return tables;
}

constexpr GroupTables kStandardGroups = MakeGroupTables(kStandardChars);
constexpr GroupTables kURLSafeGroups = MakeGroupTables(kURLSafeChars);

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

errs::Result<void> Base64::DecodeLenientTo(std::string_view text, std::string& out) const {
  return DecodeTo(text, /*strict=*/false, out);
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
  std::string out;
  KV_TRY(DecodeTo(text, strict, out));
  return out;
}

errs::Result<void> Base64::DecodeTo(std::string_view text, bool strict, std::string& out) const {
  auto done = Fill(text, strict, out);
  if (!done) out.clear();
  return done;
}

errs::Result<void> Base64::Fill(std::string_view text, bool strict, std::string& out) const {
  const DecodeMap& map = url_safe_ ? kURLSafeMap : kStandardMap;
  const auto skippable = [strict](char c) { return !strict && IsLineBreak(c); };

  // Every four characters give at most three bytes; the rest is cut off at
  // the end.
  // resize keeps the capacity a longer text left behind.
  out.resize(text.size() / 4 * 3 + 3);
  char* put = out.data();
  std::uint32_t acc = 0;        // bits of the current group of four characters
  int count = 0;                // characters in the current group
  std::size_t group_start = 0;  // offset of the group's first character
  std::size_t last_char = 0;    // offset of the most recent alphabet character
  std::size_t i = 0;
  const GroupTables& groups = url_safe_ ? kURLSafeGroups : kStandardGroups;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (; i < text.size(); ++i) {
    // Sealed records are read on every load, so whole groups of alphabet
    // characters go at once, through tables that place each character's
    // bits directly (a foreign character sets the flag bit); anything else
    // goes character by character below.
    // Two groups a round while eight characters are left: six bytes are
    // kept of the eight written, and the buffer has room for the two past
    // them, as for the single groups below.
    while (count == 0 && i + 8 <= text.size()) {
      const std::uint32_t high =
          groups[0][in[i]] | groups[1][in[i + 1]] | groups[2][in[i + 2]] | groups[3][in[i + 3]];
      const std::uint32_t low =
          groups[0][in[i + 4]] | groups[1][in[i + 5]] | groups[2][in[i + 6]] | groups[3][in[i + 7]];
      if (((high | low) & kGroupInvalid) != 0) break;
      const std::uint64_t be =
          __builtin_bswap64((std::uint64_t{high} << 40) | (std::uint64_t{low} << 16));
      std::memcpy(put, &be, sizeof be);
      put += 6;
      last_char = i + 7;
      i += 8;
    }
    while (count == 0 && i + 4 <= text.size()) {
      const std::uint32_t bits =
          groups[0][in[i]] | groups[1][in[i + 1]] | groups[2][in[i + 2]] | groups[3][in[i + 3]];
      if ((bits & kGroupInvalid) != 0) break;
      // Four bytes are written, three are kept: the output buffer always
      // has room past the bytes that four more characters can give.
      const std::uint32_t be = __builtin_bswap32(bits << 8);
      std::memcpy(put, &be, sizeof be);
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
  return {};
}

}  // namespace kalvento::encoding
