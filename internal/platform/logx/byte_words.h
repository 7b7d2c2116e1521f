#pragma once

// Byte tests over eight bytes at once, for scanners of log text that is
// nearly always plain ASCII: one look per word instead of one per byte.
// Each test is exact as a whole (whether any byte of the word matches); the
// caller looks at the bytes one by one where a word matches.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kalvento::logx::bytewords {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// The eight bytes at p, in memory order (any byte order will do: every test
// looks at all eight).
inline std::uint64_t Load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether any byte is 0x80 or above.
constexpr bool AnyHigh(std::uint64_t w) { return (w & kHigh) != 0; }
// Whether any byte is below n (n at most 0x80).
constexpr bool AnyBelow(std::uint64_t w, unsigned char n) {
  return ((w - kOnes * n) & ~w & kHigh) != 0;
}
// Whether any byte equals b.
constexpr bool AnyEqual(std::uint64_t w, unsigned char b) {
  const std::uint64_t x = w ^ (kOnes * b);
  return ((x - kOnes) & ~x & kHigh) != 0;
}

// Whether every byte of s passes: `plain_word` tests eight bytes at once,
// `plain_byte` one. A text of eight bytes or more is read in whole words,
// the last one overlapping the one before; one of four to seven bytes (a
// key, a method, a role) as one word of its first four and last four
// bytes, which overlap; a shorter one byte by byte.
template <class PlainWord, class PlainByte>
bool AllPlain(std::string_view s, PlainWord plain_word, PlainByte plain_byte) {
  if (s.size() < 8) {
    if (s.size() >= 4) {
      std::uint32_t head;
      std::uint32_t tail;
      std::memcpy(&head, s.data(), sizeof head);
      std::memcpy(&tail, s.data() + s.size() - sizeof tail, sizeof tail);
      return plain_word(head | (std::uint64_t{tail} << 32));
    }
    for (const char c : s) {
      if (!plain_byte(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    if (!plain_word(Load(s.data() + i))) return false;
  }
  return i == s.size() || plain_word(Load(s.data() + s.size() - 8));
}

}  // namespace kalvento::logx::bytewords
