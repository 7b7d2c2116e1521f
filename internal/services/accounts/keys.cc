/*
 * Reads the trusted public keys from text and checks signed answers of the account service against
 * them. The text is either a plain list of keyId:key entries or such a list in an encoded
 * envelope, and both end in the same list parser. The two verify methods share one key-selection
 * routine and differ in the protocol check they hand to it.
 */
#include "internal/services/accounts/keys.h"

#include "internal/platform/encoding/base64.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/services/accounts/errors.h"

namespace kalvento::accounts {
namespace {

bool KeyBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view TrimKeyBlanks(std::string_view s) {
  while (!s.empty() && KeyBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && KeyBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

template <typename Content, typename Verify>
errs::Result<Content> KeySet::VerifyWithKeys(std::string_view key_id, const Verify& verify) const {
  if (keys_.empty()) return errs::Fail(kErrNoTrustedKey);
  // A known key id settles the matter: that key's result stands, and the others are not tried even
  // if it fails.
  if (auto named = keys_.find(std::string(key_id)); named != keys_.end()) {
    return verify(named->second);
  }
  errs::Error last = accountprotocol::kErrSignatureInvalid;
  for (const auto& [id, key] : keys_) {
    errs::Result<Content> verified = verify(key);
    if (verified) return verified;
    // For an unknown key id the keys are tried in turn, and just a signature mismatch moves on to
    // the next. Another error, such as one about the nonce, is returned at once so that a later
    // mismatch cannot hide it.
    if (verified.error() != accountprotocol::kErrSignatureInvalid) return verified;
    last = verified.error();
  }
  return errs::Fail(last);
}

errs::Result<accountprotocol::DirectoryResponse> KeySet::VerifyDirectory(
    const accountprotocol::SignedDirectoryResponse& answer,
    const accountprotocol::Nonce& expected) const {
  return VerifyWithKeys<accountprotocol::DirectoryResponse>(
      answer.key_id, [&](std::string_view key) {
        return accountprotocol::VerifyDirectoryResponse(key, answer, expected);
      });
}

errs::Result<accountprotocol::InstancePharmacy> KeySet::VerifyInstancePharmacy(
    const accountprotocol::SignedInstancePharmacy& answer,
    const accountprotocol::Nonce& expected) const {
  return VerifyWithKeys<accountprotocol::InstancePharmacy>(
      answer.key_id, [&](std::string_view key) {
        return accountprotocol::VerifyInstancePharmacy(key, answer, expected);
      });
}

errs::Result<KeySet> ParseKeySet(std::string_view text) {
  text = TrimKeyBlanks(text);
  std::map<std::string, std::string> keys;
  if (text.empty()) return KeySet();
  for (;;) {
    // "a:K1, b:K2" gives the entries "a:K1" and "b:K2". A trailing comma leaves an empty last
    // entry, which fails for want of a colon.
    const std::size_t comma = text.find(',');
    const std::string_view raw_entry = text.substr(0, comma);
    const std::string_view entry = TrimKeyBlanks(raw_entry);
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
      return errs::Fail(
          errs::Errorf("%w: %q is not keyId:key", kErrUnreadableKeyMaterial, raw_entry));
    }
    // The first colon splits the entry, so later ones belong to the key.
    const std::string id(entry.substr(0, colon));
    if (id.empty()) {
      return errs::Fail(
          errs::Errorf("%w: an entry has an empty key id", kErrUnreadableKeyMaterial));
    }
    auto key = accountprotocol::ParsePublicKey(entry.substr(colon + 1));
    if (!key) {
      return errs::Fail(errs::Errorf("%w: key %q: %v", kErrUnreadableKeyMaterial, id, key.error()));
    }
    if (!keys.emplace(id, std::move(*key)).second) {
      return errs::Fail(errs::Errorf("%w: key id %q appears twice", kErrUnreadableKeyMaterial, id));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return KeySet(std::move(keys));
}

errs::Result<KeySet> ParseBuiltinKeys(std::string_view text) {
  const std::string_view trimmed = TrimKeyBlanks(text);
  if (trimmed.size() <= 22 || !trimmed.starts_with(kEnvelopeFamily)) return ParseKeySet(text);
  // This looks at the untrimmed text, so an envelope with a blank in front is refused.
  if (!text.starts_with(kEnvelopeBegin)) {
    return errs::Fail(errs::Errorf("%w: unsupported trust envelope", kErrUnreadableKeyMaterial));
  }
  std::string_view rest = text.substr(kEnvelopeBegin.size());
  if (!rest.ends_with(kEnvelopeEnd)) {
    return errs::Fail(errs::Errorf("%w: incomplete trust envelope", kErrUnreadableKeyMaterial));
  }
  rest.remove_suffix(kEnvelopeEnd.size());
  auto decoded = encoding::kRawURLBase64.DecodeStrict(rest);
  // Encoding the bytes again must give the same text, so a key list has one accepted spelling.
  if (!decoded || encoding::kRawURLBase64.Encode(*decoded) != rest || !utf8::Valid(*decoded)) {
    return errs::Fail(
        errs::Errorf("%w: invalid trust envelope encoding", kErrUnreadableKeyMaterial));
  }
  KV_ASSIGN_OR_RETURN(KeySet set, ParseKeySet(*decoded));
  // A blank plain list is a valid empty set, but an envelope has to hold at least one key.
  if (set.IsEmpty()) {
    return errs::Fail(errs::Errorf("%w: empty trust envelope", kErrUnreadableKeyMaterial));
  }
  return set;
}

}  // namespace kalvento::accounts
