/*
 * Keeps account operations inside one pharmacy by comparing identities around each call to the
 * account service. Where the request names a pharmacy, a mismatch ends it before anything is sent;
 * at sign-in the pharmacy is known only from the answer, so the answer is checked before it is
 * handed on. SignIn and VerifyCandidate share VerifiedProfile for this, the first with the bound
 * pharmacy, the second with the one the answer names. Mismatches end as authz.forbidden, while
 * errors of the client are translated.
 */
#include "internal/services/signin/bound.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/signin/translate.h"

namespace kalvento::signin {

namespace {

errs::Error Refused() { return apperr::Forbidden("authz.forbidden"); }

// An ID that fails validation, such as the empty one, is turned down before the demonstration and
// platform tenants are asked about.
bool RealPharmacy(const tenant::ID& t) {
  return t.Validate().has_value() && !t.IsDemo() && !t.IsPlatform();
}

}  // namespace

errs::Result<Bound> NewBound(ClientPtr client, tenant::ID tenant) {
  if (!client || !RealPharmacy(tenant)) {
    return errs::Fail(errs::New("signin: a bound service requires a client and real pharmacy"));
  }
  return Bound(std::move(client), std::move(tenant));
}

errs::Result<Result> VerifiedProfile(const accounts::Client& client, const tenant::ID& expected,
                                     const accounts::SignIn& signed_in) {
  // The account's pharmacy is compared first, so a foreign account is refused before its
  // credential is looked at.
  if (!RealPharmacy(expected) || expected.String() != signed_in.account.pharmacy_id) {
    return errs::Fail(Refused());
  }
  Result result = ResultOf(signed_in, client.Hostname());
  auto subject = client.VerifyProfileCredentialScope(result.profile_credential, expected);
  if (!subject) return errs::Fail(TranslateError(subject.error()));
  // The scope check ties the credential to the pharmacy only. A credential of u-other that arrives
  // with the account u-anna of the same pharmacy passes it and is stopped here.
  if (subject->user_id != signed_in.account.user_id) return errs::Fail(Refused());
  return result;
}

errs::Result<Result> Bound::SignIn(const ctx::Context& c,
                                   const accounts::Credentials& credentials) {
  KV_ASSIGN_OR_RETURN(const accounts::SignIn signed_in,
                      AuthenticateAccount(c, *client_, credentials));
  return VerifiedProfile(*client_, tenant_, signed_in);
}

errs::Result<accounts::Identity> Bound::Reauthenticate(const ctx::Context& c,
                                                       const accounts::Reauthentication& request) {
  // Checked before the call, so a password for another pharmacy is never sent through this client.
  if (request.pharmacy_id != tenant_.String()) return errs::Fail(Refused());
  auto identity = client_->Reauthenticate(c, request);
  if (!identity) return errs::Fail(TranslateError(identity.error()));
  // The answer must name the person who was asked about: a request for u-anna answered with u-else
  // is refused, even within the same pharmacy.
  if (identity->pharmacy_id != tenant_.String() || identity->user_id != request.user_id) {
    return errs::Fail(Refused());
  }
  // Comes last, so that an account is reported as inactive only once it is known to be the
  // requested one.
  return RequireActive(*std::move(identity));
}

errs::Result<std::vector<accountprotocol::DirectoryAccount>> Bound::Directory(
    const ctx::Context& c, const tenant::ID& tenant, std::string_view user_id) {
  if (tenant != tenant_) return errs::Fail(Refused());
  auto answer = client_->Directory(c, {tenant_.String(), std::string(user_id)});
  if (!answer) return errs::Fail(TranslateError(answer.error()));
  return std::move(answer->accounts);
}

errs::Result<void> Bound::ChangePassword(const ctx::Context& c,
                                         const accounts::PasswordChange& change) {
  if (change.pharmacy_id != tenant_.String()) return errs::Fail(Refused());
  auto changed = client_->ChangePassword(c, change);
  if (!changed) return errs::Fail(TranslateError(changed.error()));
  return {};
}

errs::Result<accountprotocol::User> Bound::ChangeProfile(const ctx::Context& c,
                                                         const profileauth::Credential& credential,
                                                         std::string_view display_name) {
  // The request carries no pharmacy field, so the pharmacy is read from the credential, and before
  // the change is sent.
  auto scope = client_->VerifyProfileCredentialScope(credential, tenant_);
  if (!scope) return errs::Fail(TranslateProfileError(scope.error()));
  auto changed = client_->ChangeProfile(c, credential, {std::string(display_name)});
  if (!changed) return errs::Fail(TranslateProfileError(changed.error()));
  return changed;
}

errs::Result<Result> Bound::Probe(const ctx::Context&, const setup::AccountLink&,
                                  const accounts::Credentials&) {
  return errs::Fail(Refused());
}

errs::Result<Candidate> VerifyCandidate(const ctx::Context& c, const ClientPtr& client,
                                        const accounts::Credentials& credentials) {
  if (!client) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(const accounts::SignIn signed_in,
                      AuthenticateAccount(c, *client, credentials));
  // Nothing is expected beforehand: the tenant comes from the answer itself. What VerifiedProfile
  // adds is that it is a real pharmacy and that the credential fits it and the user.
  auto tenant = tenant::Parse(signed_in.account.pharmacy_id);
  if (!tenant) return errs::Fail(apperr::Forbidden("authz.forbidden").Wrap(tenant.error()));
  KV_ASSIGN_OR_RETURN(const Result result, VerifiedProfile(*client, *tenant, signed_in));
  const std::string& name = result.profile.pharmacy.name;
  // Trimming serves the test alone; a name of blanks is refused, while "  Nord  " is passed on
  // with its blanks.
  if (textfold::TrimSpace(name).empty()) {
    return errs::Fail(apperr::New("accountservice.response_invalid"));
  }
  return Candidate{*tenant, name, result.account.user_id};
}

}  // namespace kalvento::signin
