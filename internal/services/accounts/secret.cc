/*
 * Fills a Secret from raw bytes or from its text form, and writes secrets and credentials to JSON
 * as the redaction marker alone.
 */
#include "internal/services/accounts/secret.h"

#include "internal/platform/jsonx/writer.h"
#include "internal/protocols/accountprotocol/messages.h"
#include "internal/services/accounts/errors.h"

namespace kalvento::accounts {

Secret Secret::FromBytes(std::string_view bytes) {
  Secret s;
  s.bytes_ = ossl::SecretBytes(bytes);
  return s;
}

void JsonWrite(jsonx::Writer& w, const Secret&) { w.String(kRedacted); }

void JsonWrite(jsonx::Writer& w, const Credentials&) { w.String(kRedacted); }

errs::Result<Secret> ParseSecret(std::string_view text) {
  auto raw = accountprotocol::DecodeInstanceSecret(text);
  // Both sentinels are wrapped, so errs::Is finds either the general configuration error or the
  // form error.
  if (!raw) return errs::Fail(errs::Errorf("%w: %w", kErrUnusableConfiguration, kErrSecretForm));
  Secret s;
  s.bytes_ = ossl::SecretBytes::Adopt(std::move(*raw));
  return s;
}

}  // namespace kalvento::accounts
