#include "internal/store/dump/keys.h"

#include "internal/kernel/crypto/master_key.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/hkdf.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::store::dump {
namespace {

// The HKDF info that turns the platform scope's secret key into the key of
// the trailer's mac; every mac written depends on it, so it never changes.
constexpr std::string_view kMacKeyLabel = "kalvento/dump/trailer-mac/v1";
// Written first into every mac; names what is authenticated.
constexpr std::string_view kMacTag = "kalvento/dump/trailer/v1";

// The length as 8 bytes, big-endian, then the bytes: each field apart from
// the next whatever its content.
void AppendField(std::string& out, std::string_view field) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((static_cast<std::uint64_t>(field.size()) >> shift) & 0xff));
  }
  out.append(field);
}

}  // namespace

errs::Result<std::shared_ptr<const Keys>> Keys::FromMasterKey(std::string_view master_key) {
  KV_ASSIGN_OR_RETURN(std::unique_ptr<const crypto::MasterKey> key,
                      crypto::NewMasterKey(master_key));
  // A key of its own, apart from every other use of the master key: the
  // platform scope's secret key is never used as it is here.
  KV_ASSIGN_OR_RETURN(ossl::SecretBytes secret,
                      key->DeriveKey(tenant::Platform(), crypto::kPurposeSessionSecret));
  KV_ASSIGN_OR_RETURN(ossl::SecretBytes mac_key,
                      ossl::HKDFSHA256(secret.view(), {}, kMacKeyLabel, 32));
  KV_ASSIGN_OR_RETURN(std::unique_ptr<sealing::StoreCipher> cipher,
                      sealing::NewStoreCipher(master_key));
  return std::shared_ptr<const Keys>(
      new Keys(key->ID().String(), mac_key.view(), std::move(cipher)));
}

std::string Keys::TrailerMac(const TrailerFacts& facts) const {
  std::string input;
  AppendField(input, kMacTag);
  AppendField(input, facts.digest);
  AppendField(input, std::to_string(facts.documents));
  AppendField(input, std::to_string(facts.indexes));
  AppendField(input, std::to_string(facts.journal_rows));
  AppendField(input, std::to_string(facts.key_ids.size()));
  for (const std::string& id : facts.key_ids) AppendField(input, id);
  return encoding::EncodeHex(mac_.Sum({input}));
}

}  // namespace kalvento::store::dump
