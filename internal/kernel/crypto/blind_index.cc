/*
 * Turns a field value into a repeatable token for lookups: the value is normalized, framed with a
 * label and the field name, and put through a MAC under a key derived for the tenant. Only the
 * primary key is used, so tokens change with it.
 */
#include "internal/kernel/crypto/errors.h"
#include "internal/kernel/crypto/fields.h"
#include "internal/kernel/crypto/keyring.h"
#include "internal/kernel/crypto/labels.h"
#include "internal/kernel/crypto/normalize.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/hmac.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::crypto {
namespace {

// Tokens keep half of the MAC: 128 bits, written as 32 hex digits.
constexpr std::size_t kTokenBytes = 16;

}  // namespace

errs::Result<std::string> Keyring::BlindIndex(const tenant::ID& tenant, Field field,
                                              std::string_view value) const {
  // Checked before the value, so an unknown field is reported even when the value is empty too.
  KV_TRY(field.Validate());
  std::string normalized = Normalize(value);
  if (normalized.empty()) return errs::Fail(errs::Errorf("%w: %q", kErrEmptyIndexValue, value));
  auto key = derived_->Get(*primary_, tenant, kPurposeBlindIndex);
  if (!key) {
    ossl::Wipe(normalized);
    return errs::Fail(key.error());
  }
  auto input = EncodeFields({labels::kBlindIndex, field.String(), normalized});
  // Wiped before the error check so that a value too long to frame is cleared as well.
  ossl::Wipe(normalized);
  if (!input) return errs::Fail(input.error());
  std::string mac = ossl::HMACSHA256((*key)->view(), *input);
  ossl::Wipe(*input);
  std::string token = encoding::EncodeHex(std::string_view(mac).substr(0, kTokenBytes));
  ossl::Wipe(mac);
  return token;
}

}  // namespace kalvento::crypto
