#pragma once

// What the two bearer credentials of the account service share: reading a
// received text and presenting it on a request.

#include <string>
#include <string_view>

namespace kalvento::accountprotocol {

// The text without white space at both ends when it is at least five bytes
// long and begins with prefix; otherwise the empty text.
std::string BearerText(std::string_view text, std::string_view prefix);

}  // namespace kalvento::accountprotocol
