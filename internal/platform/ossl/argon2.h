#pragma once

// argon2id (RFC 9106, version 0x13) through libargon2's raw interface: no
// secret, no associated data, the caller's parameters taken as they are.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::ossl {

struct Argon2Params {
  std::uint32_t memory_kib = 0;  // m
  std::uint32_t passes = 0;      // t
  std::uint32_t lanes = 0;       // p
};

// The out_len-byte argon2id tag of password under salt. Parameters, lengths
// or memory the library refuses give "ossl: argon2id: <the library's
// reason>".
errs::Result<std::string> Argon2id(std::string_view password, std::string_view salt,
                                   const Argon2Params& params, std::size_t out_len);

}  // namespace kalvento::ossl
