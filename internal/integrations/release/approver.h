#pragma once

// Who approves a release: the signed-in person of a pharmacy, re-checked
// with a password against the credential registry, who must be an active
// admin or pharmacist of that same pharmacy.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/approvals/approval.h"
#include "internal/domain/batchproduction/batch.h"
#include "internal/integrations/release/registry.h"
#include "internal/kernel/auth/signer.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::release {

using ReleaseApprover = domain::approvals::Approver;

class Authenticator final : public domain::approvals::PasswordConfirmation {
 public:
  // Refusals are faults: authz.platform_admin_has_no_tenant_data and
  // tenant.unknown for a session outside a pharmacy, validation.required on
  // "password", the registry's own faults (auth.invalid_credentials),
  // accountservice.unreachable, auth.reauthentication_required,
  // account.suspended and authz.forbidden.
  errs::Result<ReleaseApprover> Confirm(const ctx::Context& c, const auth::Session& session,
                                        std::string_view password) const override;
  errs::Result<std::string> Reauthenticate(const ctx::Context& c, const auth::Session& session,
                                           std::string_view password) const;

 private:
  friend errs::Result<std::unique_ptr<const Authenticator>> NewAuthenticator(
      std::shared_ptr<Registry> registry);
  explicit Authenticator(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}
  std::shared_ptr<Registry> registry_;
};

errs::Result<std::unique_ptr<const Authenticator>> NewAuthenticator(
    std::shared_ptr<Registry> registry);

// Where the identifier finds who is signed in: the account a session's
// activity key signed in with, or none. Safe for concurrent use.
class SignInSessions {
 public:
  virtual ~SignInSessions() = default;
  virtual std::optional<Identity> Session(std::string_view activity_key) const = 0;
};

// Names the approver from the person's own account sign-in, without a
// password (drawn releases).
class Identifier final : public domain::approvals::SignInIdentification {
 public:
  // Refusals: the release scope's faults, accountservice.sign_in_required
  // when the activity key has no signed-in account, and those of
  // ApproverFrom.
  errs::Result<ReleaseApprover> Identify(const ctx::Context& c, const auth::Session& session,
                                         std::string_view activity_key) const override;

 private:
  friend errs::Result<std::unique_ptr<const Identifier>> NewIdentifier(
      std::shared_ptr<const SignInSessions> sessions);
  explicit Identifier(std::shared_ptr<const SignInSessions> sessions)
      : sessions_(std::move(sessions)) {}
  std::shared_ptr<const SignInSessions> sessions_;
};

errs::Result<std::unique_ptr<const Identifier>> NewIdentifier(
    std::shared_ptr<const SignInSessions> sessions);

// The approver an identity names for the session's pharmacy; exposed for the
// other ways of naming an approver.
errs::Result<ReleaseApprover> ApproverFrom(const auth::Session& session,
                                           const tenant::ID& scope_tenant,
                                           const Identity& identity);
// The pharmacy of a session that may approve releases.
errs::Result<tenant::ID> ReleaseScope(const auth::Session& session);

}  // namespace kalvento::integrations::release
