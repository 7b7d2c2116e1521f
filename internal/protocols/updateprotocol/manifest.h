#pragma once

// The signed release manifest of the update service: its records and JSON
// form, the canonical bytes its Ed25519 signature covers, the validation of
// every member, the signature check and the freshness rule. No state, no I/O.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/protocols/accountprotocol/primitives.h"
#include "internal/protocols/updateprotocol/errors.h"
#include "internal/protocols/updateprotocol/version.h"

namespace kalvento::updateprotocol {

// The first canonical field: names the update protocol, its version 1 and
// the manifest record. Shared with the service that signs; never changes.
inline constexpr std::string_view kManifestLabel = "kalvento.update1.manifest";
static_assert(kManifestLabel.size() == 25);

inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kMaxURLBytes = 512;
inline constexpr std::size_t kMaxNoteBytes = 512;
inline constexpr std::size_t kSHA256HexSize = 64;

// Whole seconds in UTC; the default value is unset. Shared with the account
// protocol: the same JSON form and canonical field.
using Time = accountprotocol::Time;
using accountprotocol::NewTime;

// One of "darwin-amd64", "darwin-arm64", "linux-amd64", "linux-arm64",
// "windows-amd64", "windows-arm64", compared byte for byte.
struct Platform {
  std::string value;
  errs::Result<void> Validate() const;
  friend bool operator==(const Platform&, const Platform&) = default;
};

// "beta" or "stable", compared byte for byte.
struct Channel {
  std::string value;
  errs::Result<void> Validate() const;
  friend bool operator==(const Channel&, const Channel&) = default;
};

void JsonWrite(jsonx::Writer& w, const Platform& p);
errs::Result<void> JsonRead(jsonx::Decoder& d, Platform& p);
void JsonWrite(jsonx::Writer& w, const Channel& c);
errs::Result<void> JsonRead(jsonx::Decoder& d, Channel& c);

struct Manifest {
  std::int64_t number = 0;  // orders releases for freshness
  std::string version;
  Platform platform;
  Channel channel;
  Time released_at;
  std::string url;          // https download address
  std::string sha256;       // lower-case hex digest of the download
  std::string min_version;  // empty, or the lowest version that may update to this one
  bool security = false;
  std::string security_note;
  std::string migration_note;

  // The signed bytes: twelve fields, each a 4-byte big-endian length and its
  // bytes, the label first. Built from the values, so JSON spelling and the
  // zone of releasedAt do not matter.
  std::string Canonical() const;
  // Every member in turn; failures wrap kErrInvalidMessage.
  errs::Result<void> Validate() const;
  static const jsonx::Fields<Manifest>& JsonFields();
};

struct SignedManifest {
  Manifest manifest;
  std::string signature;  // unpadded base64url of 64 bytes

  // The manifest's validation, then the signature's encoding.
  errs::Result<void> Validate() const;
  static const jsonx::Fields<SignedManifest>& JsonFields();
};

// The manifest when the signature verifies under the raw 32-byte key and the
// members are valid, in that order; kErrInvalidKey, kErrInvalidMessage or
// kErrSignatureInvalid otherwise.
errs::Result<Manifest> VerifyManifest(std::string_view public_key,
                                      const SignedManifest& signed_manifest);

// kErrStale unless the manifest's number is at least seen.
errs::Result<void> CheckFreshness(std::int64_t seen, const Manifest& manifest);

}  // namespace kalvento::updateprotocol
