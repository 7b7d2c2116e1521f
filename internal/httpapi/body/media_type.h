#pragma once

// Media types of Content-Type headers, read by the rules of RFC 2045 and
// RFC 2616 as browsers and HTTP libraries send them.

#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::httpapi::body {

// The media type of a Content-Type value, lower-cased and trimmed
// ("application/json" of "Application/JSON; charset=utf-8"). The type is one
// token, optionally followed by "/" and a second token. The parameters after
// ";" are checked but not returned: a malformed parameter, or a name given
// twice with different values, fails the whole value; a trailing ";" is
// allowed.
errs::Result<std::string> ParseMediaType(std::string_view value);

}  // namespace kalvento::httpapi::body
