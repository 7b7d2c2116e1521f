#pragma once

// What the pairing tests share: secrets in their wire form and a random
// source whose every byte differs from the one before.

#include <atomic>
#include <memory>
#include <string>

#include "internal/platform/encoding/base64.h"
#include "internal/services/network/networkpairing/registry.h"

namespace kalvento::networkpairing::fixtures {

// A distinct 32-byte secret per seed, as canonical base64url.
inline std::string Secret(char seed) {
  return encoding::kRawURLBase64.Encode(std::string(32, seed));
}

// Counts up so that every challenge id and code differs.
inline Entropy CountingEntropy() {
  auto next = std::make_shared<std::atomic<int>>(0);
  return [next](std::size_t n) -> errs::Result<std::string> {
    std::string out(n, '\0');
    for (char& ch : out) ch = static_cast<char>(next->fetch_add(1));
    return out;
  };
}

}  // namespace kalvento::networkpairing::fixtures
