/*
 * Bounds the lengths, runs libargon2 once into a buffer of the requested size, and turns its
 * return code into an error value.
 */
#include "internal/platform/ossl/argon2.h"

#include <argon2.h>

#include <limits>

namespace kalvento::ossl {

errs::Result<std::string> Argon2id(std::string_view password, std::string_view salt,
                                   const Argon2Params& params, std::size_t out_len) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Checked before the buffer is allocated, so an excessive out_len costs no memory.
  if (password.size() > kMax || salt.size() > kMax || out_len > kMax) {
    return errs::Fail(errs::New("ossl: argon2id: input longer than 4294967295 bytes"));
  }
  std::string out(out_len, '\0');
  // Passes go before memory, unlike the field order of Argon2Params; both are 32-bit, so a swap
  // would still compile.
  const int rc = argon2id_hash_raw(params.passes, params.memory_kib, params.lanes, password.data(),
                                   password.size(), salt.data(), salt.size(), out.data(), out_len);
  if (rc != ARGON2_OK) {
    return errs::Fail(errs::Errorf("ossl: argon2id: %s", argon2_error_message(rc)));
  }
  return out;
}

}  // namespace kalvento::ossl
