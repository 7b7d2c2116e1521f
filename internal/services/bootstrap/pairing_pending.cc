#include "internal/services/bootstrap/pairing_pending.h"

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/canonical_record.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/install_paths.h"
#include "internal/services/bootstrap/sealed_record.h"
#include "internal/services/bootstrap/server_tls.h"

namespace kalvento::bootstrap {
namespace {

constexpr std::size_t kMaxAccountOrigin = 256;
constexpr std::size_t kMaxInstanceID = 64;
constexpr std::size_t kPendingDraw = 48;
constexpr std::size_t kIDBytes = 16;

std::string PendingLabel() { return std::string(kPairingPendingLabel) + std::string(kRoleDesktop); }

// Exactly n bytes from entropy, or kErrInvalidProfile.
errs::Result<ossl::SecretBytes> DrawExactly(const networksetup::Entropy& entropy, std::size_t n) {
  auto bytes = entropy(n);
  if (!bytes) return errs::Fail(kErrInvalidProfile);
  ossl::SecretBytes held = ossl::SecretBytes::Adopt(std::move(*bytes));
  if (held.size() != n) return errs::Fail(kErrInvalidProfile);
  return held;
}

}  // namespace

void JsonWrite(jsonx::Writer& writer, const PairingInput&) {
  writer.BeginObject().Key("secrets").String("redacted").EndObject();
}

const jsonx::FieldTable& PairingPending::JsonFields() {
  static const jsonx::Fields<PairingPending> fields{
      jsonx::Field<&PairingPending::version>("version"),
      jsonx::Field<&PairingPending::device_id>("deviceId"),
      jsonx::Field<&PairingPending::device_name>("deviceName"),
      jsonx::Field<&PairingPending::server_connection>("serverConnection"),
      jsonx::Field<&PairingPending::account_origin>("accountOrigin"),
      jsonx::Field<&PairingPending::instance_id>("instanceId"),
      jsonx::Field<&PairingPending::instance_secret>("instanceSecret"),
      jsonx::Field<&PairingPending::bearer>("bearer"),
  };
  return fields;
}

bool PendingSecret(std::string_view text) {
  auto decoded = encoding::kRawURLBase64.DecodeStrict(text);
  if (!decoded) return false;
  const bool ok = decoded->size() == 32 && encoding::kRawURLBase64.Encode(*decoded) == text;
  ossl::Wipe(*decoded);
  return ok;
}

bool PendingHex(std::string_view text) {
  auto decoded = encoding::DecodeHex(text);
  return decoded && decoded->size() == kIDBytes && encoding::EncodeHex(*decoded) == text;
}

errs::Result<bool> PendingDemo(const PairingPending& pending) {
  auto parsed = ParseServerConnectionStructure(pending.server_connection);
  if (!parsed) return errs::Fail(kErrInvalidProfile);
  return parsed->document.demo;
}

errs::Result<void> PairingPending::ValidateAuthority() const {
  if (account_origin.size() > kMaxAccountOrigin || !PendingSecret(instance_secret) ||
      !networksetup::ValidIdentifier(instance_id) || instance_id.size() > kMaxInstanceID ||
      !ServerPublicOriginHost(account_origin)) {
    return errs::Fail(kErrInvalidProfile);
  }
  return {};
}

errs::Result<void> PairingPending::Validate() const {
  if (version != 2 || !networksetup::ValidDeviceName(device_name) || !PendingHex(device_id) ||
      !PendingSecret(bearer) || !ParseServerConnectionStructure(server_connection)) {
    return errs::Fail(kErrInvalidProfile);
  }
  return ValidateAuthority();
}

errs::Result<ServerConnection> PairingPending::CurrentServer(clock::Instant now) const {
  KV_TRY(Validate());
  return ParseServerConnection(server_connection, now);
}

errs::Result<PairingPending> NewPairingPending(const PairingInput& input, clock::Instant now,
                                               const networksetup::Entropy& entropy) {
  if (clock::IsZero(now) || !entropy || !networksetup::ValidDeviceName(input.device_name)) {
    return errs::Fail(kErrInvalidProfile);
  }
  auto server = ParseServerConnection(input.server_connection, now);
  if (!server) return errs::Fail(kErrInvalidProfile);
  PairingPending pending;
  pending.version = 2;
  pending.device_name = input.device_name;
  pending.server_connection = input.server_connection;
  if (server->demo) {
    if (!input.instance_id.empty() || !input.instance_secret.empty() ||
        !input.account_origin.empty()) {
      return errs::Fail(kErrInvalidProfile);
    }
    // The instance bytes come first, then the device bytes.
    KV_ASSIGN_OR_RETURN(const ossl::SecretBytes instance, DrawExactly(entropy, kPendingDraw));
    pending.account_origin = std::string(networksetup::kDemoAccountOrigin);
    pending.instance_id = "demo-" + encoding::EncodeHex(instance.view().substr(0, kIDBytes));
    pending.instance_secret = encoding::kRawURLBase64.Encode(instance.view().substr(kIDBytes));
  } else {
    pending.account_origin = input.account_origin;
    pending.instance_id = input.instance_id;
    pending.instance_secret = input.instance_secret;
  }
  KV_TRY(pending.ValidateAuthority());
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes device, DrawExactly(entropy, kPendingDraw));
  pending.device_id = encoding::EncodeHex(device.view().substr(0, kIDBytes));
  pending.bearer = encoding::kRawURLBase64.Encode(device.view().substr(kIDBytes));
  return pending;
}

errs::Result<std::string> SealPairing(std::string_view master_key, const PairingPending& pending) {
  KV_TRY(pending.Validate());
  KV_TRY(ProfileKeyring(master_key));
  KV_ASSIGN_OR_RETURN(std::string json, EncodeCanonical(pending));
  if (json.size() > kPairingPendingPlaintextCap) {
    ossl::Wipe(json);
    return errs::Fail(kErrInvalidProfile);
  }
  auto sealed = SealRecord(master_key, PendingLabel(), json);
  ossl::Wipe(json);
  return sealed;
}

errs::Result<PairingPending> DecodePairingPending(std::string_view plaintext) {
  if (plaintext.size() > kPairingPendingPlaintextCap) return errs::Fail(kErrInvalidProfile);
  PairingPending pending;
  KV_TRY(DecodeCanonical(plaintext, pending));
  KV_TRY(pending.Validate());
  return pending;
}

errs::Result<PairingPending> LoadPairingPending(std::string_view dir, std::string_view master_key) {
  if (!ValidInstallDir(dir, master_key)) return errs::Fail(kErrInvalidProfile);
  KV_ASSIGN_OR_RETURN(
      const ossl::SecretBytes sealed,
      keyvault::ReadCiphertext(InstallPath(dir, kPairingPendingFile), kPairingPendingFileCap));
  KV_TRY(ProfileKeyring(master_key));
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes plaintext,
                      OpenRecord(master_key, PendingLabel(), sealed.view()));
  return DecodePairingPending(plaintext.view());
}

bool SamePending(const PairingPending& a, const PairingPending& b) { return SameCanonical(a, b); }

errs::Result<void> CreatePairingPending(std::string_view dir, std::string_view master_key,
                                        const PairingPending& pending) {
  KV_TRY(pending.Validate());
  KV_ASSIGN_OR_RETURN(const Inspection inspection,
                      InspectActivation(dir, master_key, kRoleDesktop));
  if (inspection.state != kStateAwaitingChoice && inspection.state != kStateAwaitingPairing) {
    return errs::Fail(keyvault::kErrKeyExists);
  }
  if (inspection.state == kStateAwaitingChoice) {
    KV_ASSIGN_OR_RETURN(std::string sealed, SealPairing(master_key, pending));
    auto created = keyvault::CreateCiphertext(InstallPath(dir, kPairingPendingFile), sealed,
                                              kPairingPendingFileCap);
    ossl::Wipe(sealed);
    // A racing writer's record is compared below like any stored one.
    if (!created && !errs::Is(created.error(), keyvault::kErrKeyExists)) {
      return errs::Fail(created.error());
    }
  }
  KV_ASSIGN_OR_RETURN(const PairingPending stored, LoadPairingPending(dir, master_key));
  if (!SamePending(stored, pending)) return errs::Fail(keyvault::kErrKeyExists);
  return {};
}

errs::Result<Digest32> PendingDigest(std::string_view dir) {
  KV_ASSIGN_OR_RETURN(
      const ossl::SecretBytes sealed,
      keyvault::ReadCiphertext(InstallPath(dir, kPairingPendingFile), kPairingPendingFileCap));
  return ToDigest(ossl::SHA256(sealed.view()));
}

}  // namespace kalvento::bootstrap
