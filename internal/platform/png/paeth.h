#pragma once

// The Paeth predictor of the PNG row filters, shared by the decoder (which
// adds it back) and the encoder (which subtracts it), so both agree byte for
// byte.

#include <cstdint>
#include <cstdlib>

namespace kalvento::png::detail {

// The neighbour (left a, above b, upper left c) nearest to a + b - c, ties
// going to a, then b.
inline std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

}  // namespace kalvento::png::detail
