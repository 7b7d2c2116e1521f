// The signed account directory, the signed pharmacy of the instance and the
// scope check of a presented profile credential, all against the service's
// signing keys.

#include "internal/platform/jsonx/jsonx.h"
#include "internal/services/accounts/client.h"

namespace kalvento::accounts {
namespace {

// Two questions are posted to the account service, and each answer is decoded, verified against
// keys_ together with the nonce in the Answer, and last compared with the clock by its server
// time. The order matters, as the time is read from what was verified. The scope check posts
// nothing: it tries a presented credential against keys_ and holds its claims against instance_id_
// and the tenant.
inline constexpr std::string_view kForbidden = "authz.forbidden";

errs::Error Forbidden() { return NewAccountFault(std::string(kForbidden), 403); }

// A 403 whose error object names authz.forbidden is the service's refusal of
// this user; every other answer is the transport's.
errs::Error DirectoryFaultFromStatus(int status, std::string_view body) {
  struct Inner {
    std::string code;
    static const jsonx::Fields<Inner>& JsonFields() {
      static const jsonx::Fields<Inner> f{jsonx::Field<&Inner::code>("code")};
      return f;
    }
  };
  struct ErrorOnly {
    Inner error;
    static const jsonx::Fields<ErrorOnly>& JsonFields() {
      static const jsonx::Fields<ErrorOnly> f{jsonx::Field<&ErrorOnly::error>("error")};
      return f;
    }
  } e;
  // Status, readable body and code must all match. A 403 naming auth.required, or one with an HTML
  // body, goes on to internal::FaultFromStatus.
  if (status == 403 && jsonx::Decode(body, e).has_value() && e.error.code == kForbidden) {
    return Forbidden();
  }
  return internal::FaultFromStatus(status, body);
}

// Errors that are not listed, such as the kErrInvalidMessage of a directory with too many
// accounts, end as kCodeResponseInvalid.
std::string_view VerificationCode(const errs::Error& err) {
  if (errs::Is(err, accountprotocol::kErrNonceMismatch)) return kCodeNonceMismatch;
  if (errs::Is(err, accountprotocol::kErrSignatureInvalid) || errs::Is(err, kErrNoTrustedKey) ||
      errs::Is(err, accountprotocol::kErrInvalidKey)) {
    return kCodeSignatureInvalid;
  }
  return kCodeResponseInvalid;
}

}  // namespace

errs::Result<accountprotocol::DirectoryResponse> Client::Directory(const ctx::Context& c,
                                                                   const Subject& subject) const {
  KV_ASSIGN_OR_RETURN(
      const Answer answer,
      PostPath(
          c, kDirectoryPath, [&] { return BuildSigned(subject.pharmacy_id, subject.user_id); },
          DirectoryFaultFromStatus));
  accountprotocol::SignedDirectoryResponse signed_answer;
  if (auto decoded = jsonx::Decode(answer.body, signed_answer); !decoded) {
    return errs::Fail(NewFault(kCodeResponseInvalid, decoded.error()));
  }
  auto directory = keys_.VerifyDirectory(signed_answer, answer.nonce);
  if (!directory)
    return errs::Fail(NewFault(VerificationCode(directory.error()), directory.error()));
  KV_TRY(CheckSkew(directory->server_time));
  return directory;
}

errs::Result<accountprotocol::InstancePharmacy> Client::InstancePharmacy(
    const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(const Answer answer,
                      PostPath(
                          c, kInstancePharmacyPath, [&] { return BuildInstanceRequest(); },
                          internal::FaultFromStatus));
  accountprotocol::SignedInstancePharmacy signed_answer;
  if (auto decoded = jsonx::Decode(answer.body, signed_answer); !decoded) {
    return errs::Fail(NewFault(kCodeResponseInvalid, decoded.error()));
  }
  auto pharmacy = keys_.VerifyInstancePharmacy(signed_answer, answer.nonce);
  if (!pharmacy) return errs::Fail(NewFault(VerificationCode(pharmacy.error()), pharmacy.error()));
  KV_TRY(CheckSkew(pharmacy->server_time));
  return pharmacy;
}

errs::Result<Subject> Client::VerifyProfileCredentialScope(
    const profileauth::Credential& credential, const tenant::ID& tenant) const {
  // Refused before a key is tried: without a clock, an instance id or keys nothing can be decided,
  // and the demo and platform tenants are refused even if a token names them.
  if (!now_ || instance_id_.empty() || keys_.IsEmpty() || !tenant.Validate().has_value() ||
      tenant.IsDemo() || tenant.IsPlatform()) {
    return errs::Fail(Forbidden());
  }
  const clock::Instant now = now_();
  // max_clock_skew_ can narrow the allowance but not widen it past kMaxFutureSkew.
  const std::chrono::nanoseconds skew =
      std::min<std::chrono::nanoseconds>(max_clock_skew_, profileauth::kMaxFutureSkew);
  for (const auto& [id, key] : keys_.keys()) {
    auto claims = credential.VerifyWithFutureSkew(key, now, skew);
    if (!claims) continue;
    // The first key that verifies decides. Wrong claims end the search here, with the same refusal
    // as when no key matches, so the caller cannot tell the two apart.
    if (claims->instance_id != instance_id_ || claims->pharmacy_id != tenant.String()) {
      return errs::Fail(Forbidden());
    }
    return Subject{claims->pharmacy_id, claims->user_id};
  }
  return errs::Fail(Forbidden());
}

}  // namespace kalvento::accounts
