/*
 * Turns a profile into JSON and back, checks it, and carries it through sealing to and from a
 * private file. CreateFile goes by way of Seal, which validates, encodes and then encrypts under a
 * label made from the role; LoadFile goes by way of Unseal, which decrypts with the same label,
 * decodes strictly and validates again. Both directions thus hold a profile to the same rules.
 * Intermediate strings that carry secrets are wiped as soon as the next step has used them.
 */
#include "internal/services/bootstrap/profile.h"

#include <charconv>

#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/sealed_record.h"
#include "internal/services/bootstrap/server_tls.h"

namespace kalvento::bootstrap {
namespace {

// Byte fields travel as standard padded base64 text.
struct BytesCodec {
  // The base64 text is a second copy of the bytes, a private key among them, so it is wiped once
  // the writer has taken it.
  static void Write(jsonx::Writer& w, const std::string& v) {
    std::string text = encoding::kStdBase64.Encode(v);
    w.String(text);
    ossl::Wipe(text);
  }
  // A JSON null clears the field instead of failing. The field is assigned only after the base64
  // has decoded, so a refused text leaves it as it was.
  static errs::Result<void> Read(jsonx::Decoder& d, std::string& v) {
    KV_ASSIGN_OR_RETURN(const jsonx::Token t, d.Next());
    if (t.kind == jsonx::TokenKind::kNull) {
      v.clear();
      return {};
    }
    if (t.kind != jsonx::TokenKind::kString) return errs::Fail(d.TypeError(t, "[]uint8"));
    std::string text = d.String(t);
    auto bytes = encoding::kStdBase64.DecodeLenient(text);
    ossl::Wipe(text);
    if (!bytes) return errs::Fail(d.InvalidValue(t, "illegal base64 data"));
    v = std::move(*bytes);
    return {};
  }
  static bool Empty(const std::string& v) { return v.empty(); }
};

// Sizes in bytes. The comparisons let the limits themselves pass: a token of 32 or 4096 is
// accepted, one of 31 or 4097 is not.
constexpr std::size_t kMaxOrigin = 2048;
constexpr std::size_t kMinDeviceToken = 32;
constexpr std::size_t kMaxDeviceToken = 4096;
constexpr std::size_t kMaxCACertificate = 32768;

bool ValidConnectionPort(std::string_view port) {
  // Leading zeros are accepted here.
  if (port.empty()) return true;
  // The whole text must be consumed: "80x" stops at the x and fails, "65536" parses but is out of
  // range, and "0443" reads as 443. An unsigned target also refuses a sign.
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

bool ValidDeviceToken(std::string_view token) {
  if (token.size() < kMinDeviceToken || token.size() > kMaxDeviceToken) return false;
  for (unsigned char c : token) {
    // Space lies just below '!' and DEL just above '~', so both are refused, as is the byte 0xC3.
    if (c < '!' || c > '~') return false;
  }
  return true;
}

}  // namespace

// The pointer parameter is never read; it only selects the overload for the type. The order of the
// entries is the order of the members in the encoded JSON.
const jsonx::FieldTable& JsonFields(const ServerConnection*) {
  static const jsonx::Fields<ServerConnection> fields{
      jsonx::Field<&ServerConnection::demo>("demo", jsonx::kOmitEmpty),
      jsonx::Field<&ServerConnection::origin>("origin"),
      jsonx::Field<&ServerConnection::ca_certificate, BytesCodec>("caCertificate",
                                                                  jsonx::kOmitEmpty),
      jsonx::Field<&ServerConnection::device_token>("deviceToken"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const PostgresConnection*) {
  static const jsonx::Fields<PostgresConnection> fields{
      jsonx::Field<&PostgresConnection::dsn>("dsn"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const ServerListener*) {
  static const jsonx::Fields<ServerListener> fields{
      jsonx::Field<&ServerListener::listen_addr>("listenAddr"),
      jsonx::Field<&ServerListener::origin>("origin"),
      jsonx::Field<&ServerListener::certificate_pem, BytesCodec>("certificatePEM"),
      jsonx::Field<&ServerListener::private_key_pem, BytesCodec>("privateKeyPEM"),
      jsonx::Field<&ServerListener::ca_certificate_pem, BytesCodec>("caCertificatePEM"),
  };
  return fields;
}

// A server has no mode or connection and a desktop no postgres or listener, so these members are
// left out when empty.
const jsonx::FieldTable& JsonFields(const Profile*) {
  static const jsonx::Fields<Profile> fields{
      jsonx::Field<&Profile::version>("version"),
      jsonx::Field<&Profile::role>("role"),
      jsonx::Field<&Profile::mode>("mode", jsonx::kOmitEmpty),
      jsonx::Field<&Profile::connection>("connection", jsonx::kOmitEmpty),
      jsonx::Field<&Profile::postgres>("postgres", jsonx::kOmitEmpty),
      jsonx::Field<&Profile::listener>("listener", jsonx::kOmitEmpty),
  };
  return fields;
}

bool ValidRole(std::string_view role) { return role == kRoleServer || role == kRoleDesktop; }

// A role or mode outside the known values prints as "invalid", so text that strayed into these
// fields is not echoed. An empty mode is normal for a server and prints as nothing.
std::string Profile::String() const {
  const std::string_view shown_role = ValidRole(role) ? std::string_view(role) : "invalid";
  const std::string_view shown_mode =
      mode.empty() || mode == kModeNetwork ? std::string_view(mode) : "invalid";
  return format::Sprintf("bootstrap(version=%d role=%s mode=%s secrets=redacted)", version,
                         shown_role, shown_mode);
}

bool ValidServerConnection(const ServerConnection& c) {
  if (c.origin.size() > kMaxOrigin) return false;
  auto url = urlx::Parse(c.origin);
  if (!url || url->scheme != "https" || url->Hostname().empty()) return false;
  if (url->user || !url->opaque.empty() || url->force_query || !url->raw_query.empty() ||
      !url->fragment.empty() || !url->raw_fragment.empty()) {
    return false;
  }
  if (!url->path.empty() && url->path != "/") return false;
  if (!ValidConnectionPort(url->Port())) return false;
  if (!ValidDeviceToken(c.device_token)) return false;
  if (c.ca_certificate.size() > kMaxCACertificate) return false;
  // Without a CA text the connection is still valid; a text that is present must hold a
  // certificate.
  return c.ca_certificate.empty() || HoldsCertificate(c.ca_certificate);
}

// Each role allows one combination of parts, and a part belonging to the other role is refused
// even if it is well formed. A default Profile fails at once, its version being 0.
errs::Result<void> Profile::Validate() const {
  if (version != 1) return errs::Fail(kErrInvalidProfile);
  if (role == kRoleServer) {
    if (!mode.empty() || connection || !postgres || !listener) {
      return errs::Fail(kErrInvalidProfile);
    }
    if (!pgdsn::Parse(postgres->dsn)) return errs::Fail(kErrInvalidProfile);
    // The zero instant keeps expiry out of this check. Decoding validates too, so a real clock
    // here would make a stored profile unreadable once its leaf expired.
    if (!listener->Certificate(clock::kZeroInstant)) return errs::Fail(kErrInvalidProfile);
    return {};
  }
  if (role == kRoleDesktop) {
    if (postgres || listener || mode != kModeNetwork || !connection ||
        !ValidServerConnection(*connection)) {
      return errs::Fail(kErrInvalidProfile);
    }
    return {};
  }
  return errs::Fail(kErrInvalidProfile);
}

// Does not validate; Seal does so beforehand. A JSON of exactly 65536 bytes passes and one of
// 65537 is wiped and refused.
errs::Result<std::string> EncodeProfile(const Profile& profile) {
  auto json = jsonx::Encode(profile);
  if (!json) return errs::Fail(kErrInvalidProfile);
  if (json->size() > kProfilePlaintextCap) {
    ossl::Wipe(*json);
    return errs::Fail(kErrInvalidProfile);
  }
  return std::move(*json);
}

errs::Result<Profile> DecodeProfile(std::string_view plaintext) {
  if (plaintext.size() > kProfilePlaintextCap) return errs::Fail(kErrInvalidProfile);
  Profile profile;
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.max_bytes = kProfilePlaintextCap;
  // Validate runs only on a fully decoded profile, and both failures give the same error.
  if (!jsonx::Decode(plaintext, profile, options) || !profile.Validate()) {
    return errs::Fail(kErrInvalidProfile);
  }
  return profile;
}

errs::Result<std::string> Seal(std::string_view master_key, const Profile& profile) {
  KV_TRY(profile.Validate());
  if (master_key.size() != kMasterKeySize) return errs::Fail(kErrInvalidProfile);
  KV_ASSIGN_OR_RETURN(std::string json, EncodeProfile(profile));
  // The role becomes part of the label, and Unseal must build the identical string to open the
  // record. Validate has already limited it to the two known roles.
  auto sealed = SealRecord(master_key, std::string(kProfileLabel) + profile.role, json);
  // Wiped before the result is looked at, so a failed sealing leaves no plaintext behind either.
  ossl::Wipe(json);
  return sealed;
}

errs::Result<Profile> Unseal(std::string_view master_key, std::string_view role,
                             std::string_view sealed) {
  if (!ValidRole(role) || sealed.size() > static_cast<std::size_t>(kProfileFileCap)) {
    return errs::Fail(kErrInvalidProfile);
  }
  KV_ASSIGN_OR_RETURN(
      const ossl::SecretBytes plaintext,
      OpenRecord(master_key, std::string(kProfileLabel) + std::string(role), sealed));
  KV_ASSIGN_OR_RETURN(Profile profile, DecodeProfile(plaintext.view()));
  // DecodeProfile accepts either role, so the role inside the record is compared with the one
  // asked for.
  if (profile.role != role) return errs::Fail(kErrInvalidProfile);
  return profile;
}

errs::Result<void> CreateFile(std::string_view path, std::string_view master_key,
                              const Profile& profile) {
  // Sealing comes first: a refused profile or key returns before the file system is touched.
  KV_ASSIGN_OR_RETURN(std::string sealed, Seal(master_key, profile));
  auto created = keyvault::CreateCiphertext(path, sealed, kProfileFileCap);
  ossl::Wipe(sealed);
  return created;
}

errs::Result<Profile> LoadFile(std::string_view path, std::string_view master_key,
                               std::string_view role) {
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes sealed,
                      keyvault::ReadCiphertext(path, kProfileFileCap));
  return Unseal(master_key, role, sealed.view());
}

}  // namespace kalvento::bootstrap
