/*
 * Refuses a pair with an empty side before the constant-time comparison, so two missing secrets
 * never match.
 */
#include "internal/kernel/crypto/compare.h"

#include "internal/platform/ossl/secret.h"

namespace kalvento::crypto {

bool EqualSecretString(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  return ossl::ConstantTimeEqual(a, b);
}

}  // namespace kalvento::crypto
