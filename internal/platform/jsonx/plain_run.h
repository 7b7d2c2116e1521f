#pragma once

// Finding the end of a run of string bytes that need no attention, eight at
// a time: the reader and the writer spend most of their time in long texts
// (protocol templates, mail texts), where all but a few bytes are plain.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kalvento::jsonx::detail {

// The index of the first byte from i on that a string cannot take as it is
// ('"', '\\', a byte below 0x20, with html also '<', '>' and '&') or that
// starts a multi-byte sequence (0x80 and above); s.size() when there is
// none.
inline std::size_t PlainRun(std::string_view s, std::size_t i, bool html = false) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // A high bit in every byte that is zero (and, after one such byte, maybe
  // in later ones: the word is then looked at byte by byte anyway).
  const auto zero_in = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::size_t n = s.size();
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    std::uint64_t special = (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) |
                            zero_in(w ^ (kOnes * '"')) | zero_in(w ^ (kOnes * '\\'));
    if (html) {
      special |=
          zero_in(w ^ (kOnes * '<')) | zero_in(w ^ (kOnes * '>')) | zero_in(w ^ (kOnes * '&'));
    }
    if (special != 0) break;
    i += 8;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return i;
    if (html && (c == '<' || c == '>' || c == '&')) return i;
  }
  return n;
}

}  // namespace kalvento::jsonx::detail
