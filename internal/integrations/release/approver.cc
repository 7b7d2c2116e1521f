/*
 * Decides who approves a release, by two routes that end in the same check. Confirm has the
 * registry check the password again, while Identify takes the identity of a signed-in session;
 * both first settle the tenant with ReleaseScope and then let ApproverFrom compare the identity
 * with the session. An identity must match in user and tenant and hold an accepted role to become
 * a ReleaseApprover.
 */
#include "internal/integrations/release/approver.h"

#include <cctype>

#include "internal/integrations/release/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::release {
namespace {

namespace bp = domain::batchproduction;

std::string Trimmed(std::string_view text) { return std::string(textfold::TrimSpace(text)); }

std::string Lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

}  // namespace

// A release belongs to one pharmacy, so a session with another scope, with no tenant or with the
// platform tenant is refused before anything is looked up. Validate then catches a tenant that is
// set but not valid, and its cause stays wrapped in the error.
errs::Result<tenant::ID> ReleaseScope(const auth::Session& session) {
  if (session.scope != authz::Scope::kTenant || session.tenant.IsZero() ||
      session.tenant.IsPlatform()) {
    return errs::Fail(apperr::Forbidden("authz.platform_admin_has_no_tenant_data"));
  }
  if (auto valid = session.tenant.Validate(); !valid) {
    return errs::Fail(apperr::Forbidden("tenant.unknown").Wrap(valid.error()));
  }
  return session.tenant;
}

errs::Result<ReleaseApprover> ApproverFrom(const auth::Session& session,
                                           const tenant::ID& scope_tenant,
                                           const Identity& identity) {
  // The empty check is not redundant: without it an identity with no user would match a session
  // with no subject.
  if (identity.user_id.empty() || identity.user_id != session.subject) {
    return errs::Fail(apperr::Unauthenticated("auth.reauthentication_required"));
  }
  if (!identity.active) return errs::Fail(apperr::Forbidden("account.suspended"));
  const std::string role = Lower(Trimmed(identity.role));
  // Starts as kUnknown and is set only by the two accepted roles, so " Pharmacist " passes and a
  // blank or unlisted role ends in authz.forbidden.
  bp::AccountRole account_role = bp::AccountRole::kUnknown;
  if (role == "admin") account_role = bp::AccountRole::kAdmin;
  if (role == "pharmacist") account_role = bp::AccountRole::kPharmacist;
  if (account_role == bp::AccountRole::kUnknown) {
    return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
  // An unreadable pharmacy and one of another tenant give the same error, so the caller cannot
  // tell them apart.
  auto pharmacy = tenant::Parse(Trimmed(identity.pharmacy_id));
  if (!pharmacy || *pharmacy != scope_tenant) {
    return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
  const std::string name = Trimmed(identity.display_name);
  const std::string username = Trimmed(identity.username);
  if (name.empty() || username.empty()) {
    return errs::Fail(apperr::Unauthenticated("auth.reauthentication_required"));
  }
  return ReleaseApprover{.name = name,
                         .account = bp::Account{.id = identity.user_id,
                                                .username = username,
                                                .role = account_role,
                                                .source = bp::AccountSource::kPlatform,
                                                .tenant = std::string(scope_tenant.String())}};
}

errs::Result<std::unique_ptr<const Authenticator>> NewAuthenticator(
    std::shared_ptr<Registry> registry) {
  // A missing registry fails at construction, so Confirm can use registry_ without a null check.
  if (!registry) {
    return errs::Fail(
        errs::Errorf("%w: no credential registry; a release is approved only after the approver's "
                     "password is checked again against it",
                     kErrUnusableConfiguration));
  }
  return std::unique_ptr<const Authenticator>(new Authenticator(std::move(registry)));
}

errs::Result<ReleaseApprover> Authenticator::Confirm(const ctx::Context& c,
                                                     const auth::Session& session,
                                                     std::string_view password) const {
  KV_ASSIGN_OR_RETURN(const tenant::ID scope, ReleaseScope(session));
  // Trimming serves only the test for blank; the registry gets the password with its outer spaces,
  // which may be part of it.
  if (Trimmed(password).empty()) {
    apperr::ValidationError v = apperr::NewValidation();
    v.Add(*apperr::FieldByName("password"), "validation.required");
    return errs::Fail(*v.Err());
  }
  auto identity = registry_->Reauthenticate(
      c, Request{
             .tenant = scope, .user_id = session.subject, .password = ossl::SecretBytes(password)});
  if (!identity) {
    // kErrRegistryUnreachable is translated first, keeping the cause wrapped; an error that
    // already is an apperr passes unchanged, and the rest becomes internal.
    if (errs::Is(identity.error(), kErrRegistryUnreachable)) {
      return errs::Fail(apperr::New("accountservice.unreachable").Wrap(identity.error()));
    }
    if (apperr::From(identity.error())) return errs::Fail(identity.error());
    return errs::Fail(apperr::Internal(identity.error()));
  }
  return ApproverFrom(session, scope, *identity);
}

errs::Result<std::string> Authenticator::Reauthenticate(const ctx::Context& c,
                                                        const auth::Session& session,
                                                        std::string_view password) const {
  KV_ASSIGN_OR_RETURN(ReleaseApprover approver, Confirm(c, session, password));
  return std::move(approver.name);
}

errs::Result<std::unique_ptr<const Identifier>> NewIdentifier(
    std::shared_ptr<const SignInSessions> sessions) {
  if (!sessions) {
    return errs::Fail(errs::Errorf(
        "%w: the qualified release cannot identify anybody without a source of signed-in "
        "sessions",
        kErrUnusableConfiguration));
  }
  return std::unique_ptr<const Identifier>(new Identifier(std::move(sessions)));
}

errs::Result<ReleaseApprover> Identifier::Identify(const ctx::Context& /*c*/,
                                                   const auth::Session& session,
                                                   std::string_view activity_key) const {
  KV_ASSIGN_OR_RETURN(const tenant::ID scope, ReleaseScope(session));
  // activity_key finds the signed-in identity, but ApproverFrom still has to match its user with
  // session, so a key that leads to another user gives auth.reauthentication_required.
  const std::optional<Identity> signed_in = sessions_->Session(activity_key);
  if (!signed_in) {
    return errs::Fail(apperr::Unauthenticated("accountservice.sign_in_required"));
  }
  return ApproverFrom(session, scope, *signed_in);
}

}  // namespace kalvento::integrations::release
