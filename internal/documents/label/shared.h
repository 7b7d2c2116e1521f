#pragma once

// Rules both labels share.

#include <string>
#include <string_view>

namespace kalvento::documents::label {

// The first n characters (not bytes) of the text.
std::string Truncate(std::string_view text, std::size_t n);

}  // namespace kalvento::documents::label
