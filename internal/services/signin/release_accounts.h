#pragma once

// The release's ports over sign-in: an approver's password checked against
// the account service, and the account a session key signed in with.

#include <memory>
#include <optional>
#include <string_view>

#include "internal/integrations/release/approver.h"
#include "internal/integrations/release/registry.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/signin/account_sessions.h"
#include "internal/services/signin/source.h"

namespace kalvento::signin {

// The password check against the account service through sign-in. It keeps
// nothing between calls.
class ApproverRegistry final : public integrations::release::Registry {
 public:
  explicit ApproverRegistry(std::shared_ptr<AccountSource> source) : source_(std::move(source)) {}
  errs::Result<integrations::release::Identity> Reauthenticate(
      const ctx::Context& c, const integrations::release::Request& request) override;

 private:
  std::shared_ptr<AccountSource> source_;
};

// A failed re-authentication as the release reports it: the account
// service's own trouble (internal.error, setup.incomplete,
// accountservice.unreachable, internal.unavailable) and any failure that is
// no fault wrap integrations::release::kErrRegistryUnreachable; every other
// fault (a wrong password) is returned as it is.
errs::Error RegistryOutcome(const errs::Error& err);

// The account a session key signed in with, named as its profile names it.
class SignedInAccounts final : public integrations::release::SignInSessions {
 public:
  explicit SignedInAccounts(std::shared_ptr<AccountSessionService> sessions)
      : sessions_(std::move(sessions)) {}
  std::optional<integrations::release::Identity> Session(
      std::string_view activity_key) const override;

 private:
  std::shared_ptr<AccountSessionService> sessions_;
};

}  // namespace kalvento::signin
