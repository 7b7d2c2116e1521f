#pragma once

// The request path as the API's 404 answer names it.

#include <string>
#include <string_view>

namespace kalvento::httpapi::webstatic {

// Every character below U+0020 and U+007F becomes "?"; a result longer than
// 120 bytes is cut to its longest valid UTF-8 prefix of at most 120 bytes
// and "…" is appended.
std::string ClipPath(std::string_view path);

}  // namespace kalvento::httpapi::webstatic
