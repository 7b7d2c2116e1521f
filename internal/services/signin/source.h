#pragma once

// The account operations a sign-in offers, as the API and the workstation
// enrollment use them. Implemented by the installation's sign-in service
// and by its variant bound to one pharmacy.

#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/accountprotocol/messages.h"
#include "internal/protocols/accountprotocol/profile_token.h"
#include "internal/protocols/profileauth/credential.h"
#include "internal/services/accounts/client.h"
#include "internal/services/setup/config.h"
#include "internal/services/signin/result.h"

namespace kalvento::signin {

// Every failure is a fault. Safe for any number of request tasks at once.
class AccountSource {
 public:
  virtual ~AccountSource() = default;

  virtual errs::Result<void> ChangePassword(const ctx::Context& c,
                                            const accounts::PasswordChange& change) = 0;
  virtual errs::Result<accountprotocol::User> ChangeProfile(
      const ctx::Context& c, const profileauth::Credential& credential,
      std::string_view display_name) = 0;
  virtual errs::Result<std::vector<accountprotocol::DirectoryAccount>> Directory(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view user_id) = 0;
  // Tests an account link that is not stored yet.
  virtual errs::Result<Result> Probe(const ctx::Context& c, const setup::AccountLink& link,
                                     const accounts::Credentials& credentials) = 0;
  virtual errs::Result<accounts::Identity> Reauthenticate(
      const ctx::Context& c, const accounts::Reauthentication& request) = 0;
  virtual errs::Result<Result> SignIn(const ctx::Context& c,
                                      const accounts::Credentials& credentials) = 0;
};

}  // namespace kalvento::signin
