#pragma once

// Hexadecimal text of bytes: two digits per byte, high nibble first.

#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::encoding {

// Lower-case digits.
std::string EncodeHex(std::string_view bytes);

// Accepts digits of either case. A byte that is no hexadecimal digit gives
// "encoding: illegal hex data at input byte N" (the first such byte, counted
// from 0); otherwise an odd length gives "encoding: odd length hex string".
// Callers that need lower case only compare EncodeHex of the result with the
// text.
errs::Result<std::string> DecodeHex(std::string_view text);

}  // namespace kalvento::encoding
