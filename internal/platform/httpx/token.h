#pragma once

#include <string_view>

namespace kalvento::httpx {

// The token characters of HTTP (RFC 9110): names of methods, header fields
// and cookies.
inline bool IsTokenByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace kalvento::httpx
