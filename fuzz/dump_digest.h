#pragma once

// Mutated dump files get past the dump's integrity check when their
// trailer's digest is made true again, so the checks behind it are reached.

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::fuzz {

// The file with the digest of its last line set to the digest of the bytes
// before that line.
inline std::string WithTrueDigest(std::string file) {
  const std::size_t end = file.ends_with('\n') ? file.size() - 1 : file.size();
  const std::size_t last_break = file.rfind('\n', end == 0 ? 0 : end - 1);
  const std::size_t line = last_break == std::string::npos ? 0 : last_break + 1;
  constexpr std::string_view kDigest = "\"digest\":\"";
  const std::size_t at = file.find(kDigest, line);
  if (at == std::string::npos) return file;
  const std::string digest =
      encoding::EncodeHex(ossl::SHA256(std::string_view(file).substr(0, line)));
  const std::size_t value = at + kDigest.size();
  const std::size_t close = file.find('"', value);
  file.replace(value, close == std::string::npos ? file.size() - value : close - value, digest);
  return file;
}

}  // namespace kalvento::fuzz
