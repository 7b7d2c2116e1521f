#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kalvento::httpx {

// The token characters of HTTP (RFC 9110): names of methods, header fields
// and cookies.
// Looked up in a table: every header field name of every request passes
// through here.
inline bool IsTokenByte(char c) {
  static constexpr std::array<bool, 256> kTable = [] {
    std::array<bool, 256> t{};
    for (int b = 'a'; b <= 'z'; ++b) t[static_cast<std::size_t>(b)] = true;
    for (int b = 'A'; b <= 'Z'; ++b) t[static_cast<std::size_t>(b)] = true;
    for (int b = '0'; b <= '9'; ++b) t[static_cast<std::size_t>(b)] = true;
    for (char p : std::string_view("!#$%&'*+-.^_`|~")) {
      t[static_cast<unsigned char>(p)] = true;
    }
    return t;
  }();
  return kTable[static_cast<unsigned char>(c)];
}

}  // namespace kalvento::httpx
