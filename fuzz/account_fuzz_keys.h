#pragma once

// A fixed Ed25519 test key for the account-service fuzz targets, so that
// they can sign what the fuzzer writes.

#include <string>

#include "internal/platform/ossl/ed25519.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::fuzz {

inline const ossl::SecretBytes& AccountSeed() {
  static const ossl::SecretBytes seed(std::string(32, '\x42'));
  return seed;
}

inline const std::string& AccountPublicKey() {
  static const std::string key = *ossl::Ed25519PublicKey(AccountSeed());
  return key;
}

}  // namespace kalvento::fuzz
