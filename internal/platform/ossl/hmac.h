#pragma once

// HMAC-SHA256 (RFC 2104 over FIPS 180-4).

#include <string>
#include <string_view>

#include "internal/platform/ossl/sha256.h"

namespace kalvento::ossl {

// The 32-byte MAC of data under key (any length, the empty key included).
// A failing library is a programming error (errs::Panic), not a value.
std::string HMACSHA256(std::string_view key, std::string_view data);

}  // namespace kalvento::ossl
