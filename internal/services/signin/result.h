#pragma once

// What a sign-in gives the session layer: the account with its profile,
// session version and bearer credentials, or the fixed demonstration
// account.

#include <cstdint>
#include <string>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/profileauth/credential.h"
#include "internal/protocols/syncauth/credential.h"
#include "internal/services/accounts/client.h"

namespace kalvento::signin {

inline constexpr std::string_view kDemoUserID = "demo-user";
inline constexpr std::string_view kDemoDisplayName = "Demo-Benutzer";
inline constexpr std::string_view kDemoRole = "admin";

struct Result {
  accounts::Account account{};
  accounts::Profile profile{};
  // At least 1; the session token carries it.
  std::uint64_t session_version = 0;
  // Both empty for the demonstration.
  profileauth::Credential profile_credential{};
  syncauth::Credential sync_credential{};
  // This machine's name as reported to the account service; empty for the
  // demonstration.
  std::string hostname{};
  bool demo = false;

  // The tenant a session for this result belongs to: the account's pharmacy
  // parsed as a tenant (reserved names refused), or the demonstration
  // tenant, which a demonstration result must name.
  errs::Result<tenant::ID> Scope() const;
};

// The demonstration sign-in's result.
Result DemoResult();

// What demonstration re-authentication answers.
accounts::Identity DemoIdentity();

// The result of an account-service sign-in.
Result ResultOf(const accounts::SignIn& signed_in, const std::string& hostname);

}  // namespace kalvento::signin
