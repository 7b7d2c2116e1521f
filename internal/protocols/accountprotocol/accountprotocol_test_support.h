#pragma once

// What the protocol tests share: a fixed signing key (the seed of RFC 8032's
// first vector), fixed message values and a token maker.

#include <string>
#include <string_view>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/ed25519.h"
#include "internal/platform/ossl/secret.h"
#include "internal/protocols/accountprotocol/messages.h"
#include "internal/protocols/accountprotocol/profile_token.h"

namespace kalvento::accountprotocol::fixtures {

inline std::string Hex(std::string_view text) { return *encoding::DecodeHex(text); }

inline const ossl::SecretBytes kSeed(
    Hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
inline const std::string kPublicKey =
    Hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
inline const ossl::SecretBytes kOtherSeed(std::string(32, '\x07'));

// 2024-05-01T08:30:00Z
inline const clock::Instant kAt{std::chrono::seconds(1714552200)};

inline Nonce CountingNonce(unsigned char first = 0) {
  std::string raw(32, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(first + i);
  return Nonce::FromBytes(raw);
}

inline Request SampleRequest() {
  Request r;
  r.instance_id = "inst-1";
  r.pharmacy_id = "apotheke-nord";
  r.user_id = "user-42";
  r.nonce = CountingNonce();
  r.timestamp = NewTime(kAt);
  r.hostname = "tresen-1";
  return r;
}

inline DirectoryResponse SampleDirectory() {
  DirectoryResponse d;
  d.nonce = CountingNonce();
  d.server_time = NewTime(kAt);
  d.accounts.push_back({"u1", "anna@example.org", "Anna Beispiel", "pharmacist", true});
  return d;
}

inline ProfileToken SampleClaims() {
  ProfileToken t;
  t.id = "jti-1";
  t.instance_id = "inst-1";
  t.pharmacy_id = "apotheke-nord";
  t.user_id = "user-42";
  t.role = "pharmacist";
  t.issued_at = NewTime(kAt);
  t.expires_at = NewTime(kAt + std::chrono::minutes(30));
  return t;
}

inline std::string B64(std::string_view raw) { return encoding::kRawURLBase64.Encode(raw); }

// "KVP1." + payload + "." + signature over the claims' canonical form; the
// payload is the claims' JSON unless one is given.
inline std::string MakeToken(const ProfileToken& claims, const ossl::SecretBytes& seed = kSeed,
                             std::string payload = "") {
  if (payload.empty()) payload = *jsonx::Encode(claims);
  return "KVP1." + B64(payload) + "." + B64(*ossl::Ed25519Sign(seed, claims.Canonical()));
}

}  // namespace kalvento::accountprotocol::fixtures
