#pragma once

// The shared shape of the component's small codes (statuses, payment and
// prescription states, channels, search states): one unsigned byte, compared
// by value, with the words each code type defines.

#include <cstdint>

namespace kalvento::domain::orders {

template <class Self>
class ByteCode {
 public:
  constexpr ByteCode() = default;
  constexpr explicit ByteCode(std::uint8_t code) : code_(code) {}

  constexpr std::uint8_t code() const { return code_; }

  friend constexpr bool operator==(Self a, Self b) { return a.code() == b.code(); }

 protected:
  std::uint8_t code_ = 0;
};

}  // namespace kalvento::domain::orders
