#include "internal/kernel/auth/pin.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "internal/kernel/auth/errors.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/format/format.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::auth {
namespace {

constexpr std::uint32_t kArgon2Version = 19;
constexpr ossl::Argon2Params kPINParams{19456, 2, 1};
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;
// Beyond these a stored hash would cost more memory or time than any hash
// this system writes or accepts from elsewhere; such a text is damaged or
// planted and must not stall a request.
constexpr std::uint32_t kMaxMemoryKiB = 1048576;
constexpr std::uint32_t kMaxPasses = 16;
constexpr std::uint32_t kMaxLanes = 255;

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A decimal number of 32 bits, digits only.
std::optional<std::uint32_t> ParseUint32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

bool ParseParams(std::string_view text, ossl::Argon2Params& out) {
  const std::vector<std::string_view> items = Split(text, ',');
  if (items.size() != 3) return false;
  std::optional<std::uint32_t> m, t, p;
  for (std::string_view item : items) {
    if (item.size() < 3 || item[1] != '=') return false;
    const std::optional<std::uint32_t> v = ParseUint32(item.substr(2));
    if (!v || *v == 0) return false;
    switch (item[0]) {
      case 'm':
        m = v;
        break;
      case 't':
        t = v;
        break;
      case 'p':
        p = v;
        break;
      default:
        return false;
    }
  }
  // A repeated name leaves another unset.
  if (!m || !t || !p) return false;
  if (*m > kMaxMemoryKiB || *t > kMaxPasses || *p > kMaxLanes) return false;
  out = {*m, *t, *p};
  return true;
}

}  // namespace

errs::Result<std::string> HashPIN(std::string_view pin) { return HashPINWith(pin, kPINParams); }

errs::Result<std::string> HashPINWith(std::string_view pin, const ossl::Argon2Params& params) {
  auto salt = ossl::RandomBytes(kSaltSize);
  if (!salt) {
    return errs::Fail(errs::Errorf("auth: reading randomness for a PIN salt: %w", salt.error()));
  }
  KV_ASSIGN_OR_RETURN(std::string hash, ossl::Argon2id(pin, *salt, params, kHashSize));
  std::string text = format::Sprintf(
      "$%s$v=%d$m=%d,t=%d,p=%d$%s$%s", "argon2id", kArgon2Version, params.memory_kib, params.passes,
      params.lanes, encoding::kRawStdBase64.Encode(*salt), encoding::kRawStdBase64.Encode(hash));
  ossl::Wipe(hash);
  return text;
}

errs::Result<PINHash> ParsePINHash(std::string_view phc) {
  const std::vector<std::string_view> parts = Split(phc, '$');
  if (parts.size() != 6 || !parts[0].empty() || parts[1] != "argon2id") {
    return errs::Fail(kErrPINMismatch);
  }
  if (!parts[2].starts_with("v=") || ParseUint32(parts[2].substr(2)) != kArgon2Version) {
    return errs::Fail(kErrPINMismatch);
  }
  PINHash out;
  if (!ParseParams(parts[3], out.params)) return errs::Fail(kErrPINMismatch);
  auto salt = encoding::kRawStdBase64.DecodeLenient(parts[4]);
  auto hash = encoding::kRawStdBase64.DecodeLenient(parts[5]);
  if (!salt || salt->empty() || !hash || hash->empty()) return errs::Fail(kErrPINMismatch);
  out.salt = *std::move(salt);
  out.hash = *std::move(hash);
  return out;
}

errs::Result<void> VerifyPIN(std::string_view pin, std::string_view phc) {
  if (pin.empty()) return errs::Fail(kErrPINMismatch);
  KV_ASSIGN_OR_RETURN(PINHash stored, ParsePINHash(phc));
  auto derived = ossl::Argon2id(pin, stored.salt, stored.params, stored.hash.size());
  // Library refusals (a salt or tag below its minimum, too little memory for
  // the lanes) read as a mismatch like every other fault of the stored text.
  const bool match = derived && ossl::ConstantTimeEqual(*derived, stored.hash);
  if (derived) ossl::Wipe(*derived);
  ossl::Wipe(stored.hash);
  if (!match) return errs::Fail(kErrPINMismatch);
  return {};
}

}  // namespace kalvento::auth
