#pragma once

// The account service's Ed25519 signing keys that this system trusts: the
// key-set text "keyId:key,..." and the built-in set in its envelope.

#include <map>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/protocols/accountprotocol/messages.h"

namespace kalvento::accounts {

// The envelope of the built-in key set: a 23-character family prefix, a
// two-character version tag and a colon; the base64url key-set text; the
// end marker.
inline constexpr std::string_view kEnvelopeFamily = "KALVENTO_ACCOUNTS_KEYS_";
inline constexpr std::string_view kEnvelopeBegin = "KALVENTO_ACCOUNTS_KEYS_V1:";
inline constexpr std::string_view kEnvelopeEnd = ":END_KALVENTO_ACCOUNTS_KEYS";

// The account service's production signing key (its private half is kept by
// the service alone).
inline constexpr std::string_view kBuiltinKeys =
    "KALVENTO_ACCOUNTS_KEYS_V1:"
    "NmZkNWQxNzA4MDUwOWMzMDpicDg1OVdnNzlScjJNMERIclBBWjkwV091TVpsRE9JOWt4SFA1Vy15SHlv"
    ":END_KALVENTO_ACCOUNTS_KEYS";

// Key id -> 32-byte Ed25519 public key; read-only once built.
class KeySet {
 public:
  KeySet() = default;
  explicit KeySet(std::map<std::string, std::string> keys) : keys_(std::move(keys)) {}
  bool IsEmpty() const { return keys_.empty(); }
  const std::map<std::string, std::string>& keys() const { return keys_; }

  // The key named by the answer's keyId decides alone when the set holds
  // it; otherwise every key is tried.
  errs::Result<accountprotocol::DirectoryResponse> VerifyDirectory(
      const accountprotocol::SignedDirectoryResponse& answer,
      const accountprotocol::Nonce& expected) const;
  // The same rule for the signed pharmacy of an instance.
  errs::Result<accountprotocol::InstancePharmacy> VerifyInstancePharmacy(
      const accountprotocol::SignedInstancePharmacy& answer,
      const accountprotocol::Nonce& expected) const;

 private:
  template <typename Content, typename Verify>
  errs::Result<Content> VerifyWithKeys(std::string_view key_id, const Verify& verify) const;

  std::map<std::string, std::string> keys_;
};

// A key-set text; blank gives the empty set. Failures wrap
// kErrUnreadableKeyMaterial and give no set.
errs::Result<KeySet> ParseKeySet(std::string_view text);

// The built-in envelope, or a plain key-set text.
errs::Result<KeySet> ParseBuiltinKeys(std::string_view text);

}  // namespace kalvento::accounts
