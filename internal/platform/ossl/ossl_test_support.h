#pragma once

// What the known-answer tests share.

#include <string>
#include <string_view>

#include "internal/platform/encoding/hex.h"

namespace kalvento::ossl::fixtures {

// Bytes from a hex test vector.
inline std::string Hex(std::string_view text) { return *encoding::DecodeHex(text); }

}  // namespace kalvento::ossl::fixtures
