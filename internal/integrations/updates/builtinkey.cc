/*
 * Turns key text into raw public key bytes, for a caller's text and for KV_UPDATE_KEY alike.
 */
#include "internal/integrations/updates/updates.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/textfold/textfold.h"

#ifndef KV_UPDATE_KEY
#define KV_UPDATE_KEY ""
#endif

namespace kalvento::integrations::updates {

std::optional<std::string> DecodeKey(std::string_view text) {
  const std::string_view trimmed = textfold::TrimSpace(text);
  if (trimmed.empty()) return std::nullopt;
  auto raw = encoding::kRawURLBase64.DecodeLenient(trimmed);
  // Text can decode and still be no key: 42 characters give 31 bytes.
  if (!raw || raw->size() != updateprotocol::kPublicKeySize) return std::nullopt;
  return std::move(*raw);
}

std::optional<std::string> BuiltinKey() { return DecodeKey(KV_UPDATE_KEY); }

}  // namespace kalvento::integrations::updates
