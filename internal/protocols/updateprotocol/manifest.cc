#include "internal/protocols/updateprotocol/manifest.h"

#include <array>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/ed25519.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::updateprotocol {
namespace {

constexpr std::array<std::string_view, 6> kPlatforms = {
    "darwin-amd64", "darwin-arm64", "linux-amd64", "linux-arm64", "windows-amd64", "windows-arm64"};
constexpr std::array<std::string_view, 2> kChannels = {"beta", "stable"};

errs::Result<void> CheckURL(std::string_view url) {
  if (url.empty()) return errs::Fail(errs::Errorf("%w: url is missing", kErrInvalidMessage));
  if (url.size() > kMaxURLBytes) {
    return errs::Fail(
        errs::Errorf("%w: url is longer than %d bytes", kErrInvalidMessage, kMaxURLBytes));
  }
  auto parsed = urlx::Parse(url);
  if (!parsed) {
    return errs::Fail(errs::Errorf("%w: url is not a URL: %v", kErrInvalidMessage, parsed.error()));
  }
  if (parsed->scheme != "https") {
    return errs::Fail(
        errs::Errorf("%w: url must be https, got %q", kErrInvalidMessage, parsed->scheme));
  }
  if (parsed->host.empty()) {
    return errs::Fail(errs::Errorf("%w: url has no host", kErrInvalidMessage));
  }
  return {};
}

errs::Result<void> CheckDigest(std::string_view hex) {
  if (hex.size() != kSHA256HexSize) {
    return errs::Fail(errs::Errorf("%w: sha256 is %d characters, want %d", kErrInvalidMessage,
                                   hex.size(), kSHA256HexSize));
  }
  for (std::size_t i = 0; i < hex.size(); ++i) {
    const char c = hex[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) continue;
    // A byte past ASCII is shown as the character of that value.
    const auto shown = static_cast<char32_t>(static_cast<unsigned char>(c));
    return errs::Fail(errs::Errorf("%w: sha256 contains %q at position %d; want lowercase hex",
                                   kErrInvalidMessage, shown, i));
  }
  return {};
}

errs::Result<void> CheckMinVersion(std::string_view min_version, const Version& version,
                                   std::string_view version_text) {
  if (min_version.empty()) return {};
  auto min = ParseVersion(min_version);
  if (!min) {
    return errs::Fail(errs::Errorf("%w: minVersion: %v", kErrInvalidMessage, min.error()));
  }
  if (CompareVersions(*min, version) > 0) {
    return errs::Fail(errs::Errorf("%w: minVersion %s is above the version it gates (%s)",
                                   kErrInvalidMessage, min_version, version_text));
  }
  return {};
}

errs::Result<std::string> DecodeSignature(std::string_view text) {
  auto raw = encoding::kRawURLBase64.DecodeLenient(text);
  if (!raw) {
    return errs::Fail(errs::Errorf("%w: signature is not unpadded base64url: %v",
                                   kErrInvalidMessage, raw.error()));
  }
  if (raw->size() != kSignatureSize) {
    return errs::Fail(errs::Errorf("%w: signature is %d bytes, want %d", kErrInvalidMessage,
                                   raw->size(), kSignatureSize));
  }
  return std::move(*raw);
}

errs::Result<void> ReadWord(jsonx::Decoder& d, std::string& out) { return d.ReadString(out); }

}  // namespace

errs::Result<void> Platform::Validate() const {
  for (std::string_view p : kPlatforms) {
    if (value == p) return {};
  }
  return errs::Fail(errs::Errorf("%w: unknown platform %q", kErrInvalidMessage, value));
}

errs::Result<void> Channel::Validate() const {
  for (std::string_view c : kChannels) {
    if (value == c) return {};
  }
  return errs::Fail(errs::Errorf("%w: unknown channel %q", kErrInvalidMessage, value));
}

void JsonWrite(jsonx::Writer& w, const Platform& p) { w.String(p.value); }
errs::Result<void> JsonRead(jsonx::Decoder& d, Platform& p) { return ReadWord(d, p.value); }
void JsonWrite(jsonx::Writer& w, const Channel& c) { w.String(c.value); }
errs::Result<void> JsonRead(jsonx::Decoder& d, Channel& c) { return ReadWord(d, c.value); }

std::string Manifest::Canonical() const {
  return accountprotocol::Canonical(kManifestLabel)
      .Number(number)
      .Text(version)
      .Text(platform.value)
      .Text(channel.value)
      .Timestamp(released_at)
      .Text(url)
      .Text(sha256)
      .Text(min_version)
      .Boolean(security)
      .Text(security_note)
      .Text(migration_note)
      .Take();
}

errs::Result<void> Manifest::Validate() const {
  if (number <= 0) {
    return errs::Fail(
        errs::Errorf("%w: number must be positive, got %d", kErrInvalidMessage, number));
  }
  auto parsed = ParseVersion(version);
  if (!parsed)
    return errs::Fail(errs::Errorf("%w: version: %v", kErrInvalidMessage, parsed.error()));
  KV_TRY(platform.Validate());
  KV_TRY(channel.Validate());
  if (released_at.IsZero()) {
    return errs::Fail(errs::Errorf("%w: releasedAt is missing", kErrInvalidMessage));
  }
  KV_TRY(CheckURL(url));
  KV_TRY(CheckDigest(sha256));
  KV_TRY(CheckMinVersion(min_version, *parsed, version));
  KV_TRY(accountprotocol::internal::CheckText("securityNote", security_note, kMaxNoteBytes));
  KV_TRY(accountprotocol::internal::CheckText("migrationNote", migration_note, kMaxNoteBytes));
  return {};
}

const jsonx::Fields<Manifest>& Manifest::JsonFields() {
  static const jsonx::Fields<Manifest> fields{
      jsonx::Field<&Manifest::number>("number"),
      jsonx::Field<&Manifest::version>("version"),
      jsonx::Field<&Manifest::platform>("platform"),
      jsonx::Field<&Manifest::channel>("channel"),
      jsonx::Field<&Manifest::released_at>("releasedAt"),
      jsonx::Field<&Manifest::url>("url"),
      jsonx::Field<&Manifest::sha256>("sha256"),
      jsonx::Field<&Manifest::min_version>("minVersion"),
      jsonx::Field<&Manifest::security>("security"),
      jsonx::Field<&Manifest::security_note>("securityNote"),
      jsonx::Field<&Manifest::migration_note>("migrationNote"),
  };
  return fields;
}

errs::Result<void> SignedManifest::Validate() const {
  KV_TRY(manifest.Validate());
  KV_TRY(DecodeSignature(signature));
  return {};
}

const jsonx::Fields<SignedManifest>& SignedManifest::JsonFields() {
  static const jsonx::Fields<SignedManifest> fields{
      jsonx::Field<&SignedManifest::manifest>("manifest"),
      jsonx::Field<&SignedManifest::signature>("signature"),
  };
  return fields;
}

errs::Result<Manifest> VerifyManifest(std::string_view public_key,
                                      const SignedManifest& signed_manifest) {
  if (public_key.size() != kPublicKeySize) {
    return errs::Fail(errs::Errorf("%w: public key is %d bytes, want %d", kErrInvalidKey,
                                   public_key.size(), kPublicKeySize));
  }
  KV_ASSIGN_OR_RETURN(const std::string signature, DecodeSignature(signed_manifest.signature));
  if (!ossl::Ed25519Verify(public_key, signed_manifest.manifest.Canonical(), signature)) {
    return errs::Fail(kErrSignatureInvalid);
  }
  KV_TRY(signed_manifest.manifest.Validate());
  return signed_manifest.manifest;
}

errs::Result<void> CheckFreshness(std::int64_t seen, const Manifest& manifest) {
  if (manifest.number >= seen) return {};
  return errs::Fail(
      errs::Errorf("%w: manifest %d, already seen %d", kErrStale, manifest.number, seen));
}

}  // namespace kalvento::updateprotocol
