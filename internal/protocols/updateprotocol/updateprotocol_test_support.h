#pragma once

// What the manifest's tests and the fake update service share: a valid
// sample manifest and the signing side of the protocol.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/ed25519.h"
#include "internal/platform/ossl/secret.h"
#include "internal/protocols/updateprotocol/manifest.h"

namespace kalvento::updateprotocol::fixtures {

// 2026-08-31T07:06:33Z
inline const clock::Instant kReleasedAt{std::chrono::seconds(1788159993)};

inline Manifest SampleManifest(std::int64_t number = 42, std::string version = "1.4.0") {
  Manifest m;
  m.number = number;
  m.version = std::move(version);
  m.platform = Platform{"linux-amd64"};
  m.channel = Channel{"stable"};
  m.released_at = NewTime(kReleasedAt);
  m.url = "https://downloads.example.org/kalvento/1.4.0/kalvento-linux-amd64.tar.gz";
  m.sha256 = std::string(32, 'a') + std::string(32, '0');
  m.min_version = "1.0.0";
  m.security = true;
  m.security_note = "Behebt eine Lücke im Anmeldedienst.";
  m.migration_note = "";
  return m;
}

// The manifest signed as the update service signs it.
inline SignedManifest Sign(const ossl::SecretBytes& seed, const Manifest& m) {
  auto signature = ossl::Ed25519Sign(seed, m.Canonical());
  if (!signature) throw errs::Panic("updateprotocol fixtures: cannot sign");
  return SignedManifest{m, encoding::kRawURLBase64.Encode(*signature)};
}

}  // namespace kalvento::updateprotocol::fixtures
