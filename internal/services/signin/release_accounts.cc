/*
 * Adapts sign-in to what the release asks for: a fresh password check of an approver, and the
 * identity behind a running session. The first goes through the account source and has its errors
 * sorted by RegistryOutcome, so that an unreachable service is not mistaken for a refused
 * approver. The second reads only the kept sessions.
 */
#include "internal/services/signin/release_accounts.h"

#include <string>

#include "internal/integrations/release/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/accounts/client.h"

namespace kalvento::signin {

namespace release = integrations::release;

errs::Error RegistryOutcome(const errs::Error& err) {
  const std::optional<apperr::Error> fault = apperr::From(err);
  // An error without a fault has no code to judge by, so it counts as unreachable and keeps its
  // text in the message.
  if (!fault) return errs::Errorf("%w: %v", release::kErrRegistryUnreachable, err);
  static constexpr apperr::Code kUnanswered[] = {
      "internal.error", "setup.incomplete", "accountservice.unreachable", "internal.unavailable"};
  for (const apperr::Code code : kUnanswered) {
    if (fault->code() == code) {
      // Only the code enters the message; the fault's own text is left out.
      return errs::Errorf("%w: %s", release::kErrRegistryUnreachable, code.String());
    }
  }
  return err;
}

errs::Result<release::Identity> ApproverRegistry::Reauthenticate(const ctx::Context& c,
                                                                 const release::Request& request) {
  errs::Result<accounts::Identity> reauthenticated = source_->Reauthenticate(
      c, accounts::Reauthentication{.pharmacy_id = std::string(request.tenant.String()),
                                    .user_id = request.user_id,
                                    .password = request.password});
  if (!reauthenticated) return errs::Fail(RegistryOutcome(reauthenticated.error()));
  const accounts::Identity& identity = *reauthenticated;
  // The identity is built from the answer and not from the request, so role and active are what
  // the account service says now.
  return release::Identity{.user_id = identity.user_id,
                           .username = identity.username,
                           .display_name = identity.display_name,
                           .role = identity.role,
                           .pharmacy_id = identity.pharmacy_id,
                           .active = identity.active};
}

std::optional<release::Identity> SignedInAccounts::Session(std::string_view activity_key) const {
  if (activity_key.empty()) return std::nullopt;
  const std::optional<accounts::Account> account = sessions_->Account(activity_key);
  if (!account) return std::nullopt;
  // The profile is held with the session; reading it asks nobody.
  errs::Result<std::shared_ptr<const AccountState>> state =
      sessions_->Check(ctx::Background(), activity_key);
  // Account and Check lock separately, so the session may expire or be forgotten between them;
  // that ends as no session, too.
  if (!state) return std::nullopt;
  // The name comes from the state, where a later ApplyDisplayName shows, and the rest from the
  // account kept at sign-in. The active flag is not looked up: a live session stands for it.
  return release::Identity{.user_id = account->user_id,
                           .username = account->username,
                           .display_name = (*state)->profile.user.display_name,
                           .role = account->role,
                           .pharmacy_id = account->pharmacy_id,
                           .active = true};
}

}  // namespace kalvento::signin
