#include "internal/protocols/accountprotocol/messages.h"

#include <set>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/ed25519.h"
#include "internal/platform/ossl/hmac.h"

namespace kalvento::accountprotocol {

using internal::CheckIdentifier;
using internal::CheckText;

const jsonx::Fields<Request>& Request::JsonFields() {
  static const jsonx::Fields<Request> fields{
      jsonx::Field<&Request::instance_id>("instanceId"),
      jsonx::Field<&Request::pharmacy_id>("pharmacyId"),
      jsonx::Field<&Request::user_id>("userId"),
      jsonx::Field<&Request::nonce>("nonce"),
      jsonx::Field<&Request::timestamp>("timestamp"),
      jsonx::Field<&Request::hostname>("hostname"),
      jsonx::Field<&Request::version>("version", jsonx::kOmitEmpty),
      jsonx::Field<&Request::channel>("channel", jsonx::kOmitEmpty),
  };
  return fields;
}

errs::Result<void> Request::Validate() const {
  KV_TRY(CheckIdentifier("instanceId", instance_id));
  KV_TRY(CheckIdentifier("pharmacyId", pharmacy_id));
  KV_TRY(CheckIdentifier("userId", user_id));
  if (nonce.IsZero()) return errs::Fail(errs::Errorf("%w: nonce is missing", kErrInvalidMessage));
  if (timestamp.IsZero()) {
    return errs::Fail(errs::Errorf("%w: timestamp is missing", kErrInvalidMessage));
  }
  return CheckText("hostname", hostname, 255);
}

std::string Request::Canonical() const {
  return accountprotocol::Canonical(kRequestLabel)
      .Text(instance_id)
      .Text(pharmacy_id)
      .Text(user_id)
      .Nonce(nonce)
      .Timestamp(timestamp)
      .Text(hostname)
      .Take();
}

bool Request::Fresh(const Time& now, std::chrono::nanoseconds window) const {
  if (timestamp.IsZero() || now.IsZero() || window <= std::chrono::nanoseconds::zero()) {
    return false;
  }
  auto diff = now.Sub(timestamp);
  if (diff < diff.zero()) diff = -diff;
  return diff <= window;
}

std::string RequestMAC(std::string_view secret, const Request& request) {
  return ossl::HMACSHA256(secret, request.Canonical());
}

errs::Result<std::string> DecodeInstanceSecret(std::string_view text) {
  auto raw = encoding::kRawURLBase64.DecodeLenient(text);
  if (!raw) {
    return errs::Fail(errs::Errorf("%w: instanceSecret is not unpadded base64url: %v",
                                   kErrInvalidMessage, raw.error()));
  }
  if (raw->size() < 32) {
    return errs::Fail(errs::Errorf("%w: instanceSecret is %d bytes, want at least %d",
                                   kErrInvalidMessage, raw->size(), 32));
  }
  return std::move(*raw);
}

const jsonx::Fields<DirectoryAccount>& DirectoryAccount::JsonFields() {
  static const jsonx::Fields<DirectoryAccount> fields{
      jsonx::Field<&DirectoryAccount::id>("id"),
      jsonx::Field<&DirectoryAccount::username>("username"),
      jsonx::Field<&DirectoryAccount::display_name>("displayName"),
      jsonx::Field<&DirectoryAccount::role>("role"),
      jsonx::Field<&DirectoryAccount::active>("active"),
  };
  return fields;
}

const jsonx::Fields<DirectoryResponse>& DirectoryResponse::JsonFields() {
  static const jsonx::Fields<DirectoryResponse> fields{
      jsonx::Field<&DirectoryResponse::nonce>("nonce"),
      jsonx::Field<&DirectoryResponse::server_time>("serverTime"),
      jsonx::Field<&DirectoryResponse::accounts>("accounts"),
  };
  return fields;
}

const jsonx::Fields<SignedDirectoryResponse>& SignedDirectoryResponse::JsonFields() {
  static const jsonx::Fields<SignedDirectoryResponse> fields{
      jsonx::Field<&SignedDirectoryResponse::directory>("directory"),
      jsonx::Field<&SignedDirectoryResponse::key_id>("keyId"),
      jsonx::Field<&SignedDirectoryResponse::signature>("signature"),
  };
  return fields;
}

errs::Result<void> DirectoryResponse::Validate() const {
  if (nonce.IsZero()) return errs::Fail(errs::Errorf("%w: nonce is missing", kErrInvalidMessage));
  if (server_time.IsZero()) {
    return errs::Fail(errs::Errorf("%w: serverTime is missing", kErrInvalidMessage));
  }
  if (accounts.size() > kMaxDirectoryAccounts) {
    return errs::Fail(errs::Errorf("%w: directory has more than %d accounts", kErrInvalidMessage,
                                   kMaxDirectoryAccounts));
  }
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const DirectoryAccount& a = accounts[i];
    KV_TRY(CheckIdentifier("accounts.id", a.id));
    if (!seen.insert(a.id).second) {
      return errs::Fail(
          errs::Errorf("%w: duplicate account id at index %d", kErrInvalidMessage, i));
    }
    if (a.username.empty()) {
      return errs::Fail(errs::Errorf("%w: accounts.username is missing", kErrInvalidMessage));
    }
    KV_TRY(CheckText("accounts.username", a.username, 254));
    if (a.display_name.empty()) {
      return errs::Fail(errs::Errorf("%w: accounts.displayName is missing", kErrInvalidMessage));
    }
    KV_TRY(CheckText("accounts.displayName", a.display_name, 128));
    if (a.role.empty()) {
      return errs::Fail(errs::Errorf("%w: accounts.role is missing", kErrInvalidMessage));
    }
    KV_TRY(CheckText("accounts.role", a.role, 32));
  }
  return {};
}

std::string DirectoryResponse::Canonical() const {
  accountprotocol::Canonical c(kDirectoryLabel);
  c.Nonce(nonce).Timestamp(server_time).Number(static_cast<std::int64_t>(accounts.size()));
  for (const DirectoryAccount& a : accounts) {
    c.Text(a.id).Text(a.username).Text(a.display_name).Text(a.role).Boolean(a.active);
  }
  return c.Take();
}

namespace {

// A signed answer's content once its signature, its nonce and its own rules
// hold, checked in that order.
template <typename Content>
errs::Result<Content> VerifySigned(std::string_view public_key, const Content& content,
                                   const Signature& signature,
                                   const accountprotocol::Nonce& expected) {
  if (public_key.size() != kPublicKeySize) {
    return errs::Fail(errs::Errorf("%w: public key is %d bytes, want %d", kErrInvalidKey,
                                   public_key.size(), kPublicKeySize));
  }
  if (!ossl::Ed25519Verify(public_key, content.Canonical(), signature.Bytes())) {
    return errs::Fail(kErrSignatureInvalid);
  }
  if (!content.nonce.Equal(expected)) return errs::Fail(kErrNonceMismatch);
  KV_TRY(content.Validate());
  return content;
}

}  // namespace

errs::Result<DirectoryResponse> VerifyDirectoryResponse(std::string_view public_key,
                                                        const SignedDirectoryResponse& answer,
                                                        const accountprotocol::Nonce& expected) {
  return VerifySigned(public_key, answer.directory, answer.signature, expected);
}

const jsonx::Fields<InstanceRequest>& InstanceRequest::JsonFields() {
  static const jsonx::Fields<InstanceRequest> fields{
      jsonx::Field<&InstanceRequest::instance_id>("instanceId"),
      jsonx::Field<&InstanceRequest::nonce>("nonce"),
      jsonx::Field<&InstanceRequest::timestamp>("timestamp"),
      jsonx::Field<&InstanceRequest::hostname>("hostname"),
      jsonx::Field<&InstanceRequest::version>("version", jsonx::kOmitEmpty),
      jsonx::Field<&InstanceRequest::channel>("channel", jsonx::kOmitEmpty),
  };
  return fields;
}

errs::Result<void> InstanceRequest::Validate() const {
  KV_TRY(CheckIdentifier("instanceId", instance_id));
  if (nonce.IsZero()) return errs::Fail(errs::Errorf("%w: nonce is missing", kErrInvalidMessage));
  if (timestamp.IsZero()) {
    return errs::Fail(errs::Errorf("%w: timestamp is missing", kErrInvalidMessage));
  }
  return CheckText("hostname", hostname, 255);
}

std::string InstanceRequest::Canonical() const {
  return accountprotocol::Canonical(kInstanceRequestLabel)
      .Text(instance_id)
      .Nonce(nonce)
      .Timestamp(timestamp)
      .Text(hostname)
      .Take();
}

std::string InstanceRequestMAC(std::string_view secret, const InstanceRequest& request) {
  return ossl::HMACSHA256(secret, request.Canonical());
}

const jsonx::Fields<InstancePharmacy>& InstancePharmacy::JsonFields() {
  static const jsonx::Fields<InstancePharmacy> fields{
      jsonx::Field<&InstancePharmacy::nonce>("nonce"),
      jsonx::Field<&InstancePharmacy::server_time>("serverTime"),
      jsonx::Field<&InstancePharmacy::pharmacy_id>("pharmacyId"),
      jsonx::Field<&InstancePharmacy::pharmacy_name>("pharmacyName"),
  };
  return fields;
}

errs::Result<void> InstancePharmacy::Validate() const {
  if (nonce.IsZero()) return errs::Fail(errs::Errorf("%w: nonce is missing", kErrInvalidMessage));
  if (server_time.IsZero()) {
    return errs::Fail(errs::Errorf("%w: serverTime is missing", kErrInvalidMessage));
  }
  if (pharmacy_id.empty()) return {};
  KV_TRY(CheckIdentifier("pharmacyId", pharmacy_id));
  return CheckText("pharmacyName", pharmacy_name, 128);
}

std::string InstancePharmacy::Canonical() const {
  return accountprotocol::Canonical(kInstancePharmacyLabel)
      .Nonce(nonce)
      .Timestamp(server_time)
      .Text(pharmacy_id)
      .Text(pharmacy_name)
      .Take();
}

const jsonx::Fields<SignedInstancePharmacy>& SignedInstancePharmacy::JsonFields() {
  static const jsonx::Fields<SignedInstancePharmacy> fields{
      jsonx::Field<&SignedInstancePharmacy::pharmacy>("pharmacy"),
      jsonx::Field<&SignedInstancePharmacy::key_id>("keyId"),
      jsonx::Field<&SignedInstancePharmacy::signature>("signature"),
  };
  return fields;
}

errs::Result<InstancePharmacy> VerifyInstancePharmacy(std::string_view public_key,
                                                      const SignedInstancePharmacy& answer,
                                                      const accountprotocol::Nonce& expected) {
  return VerifySigned(public_key, answer.pharmacy, answer.signature, expected);
}

}  // namespace kalvento::accountprotocol
