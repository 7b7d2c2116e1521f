#pragma once

// The account operations of the request being served. A paired
// workstation's handler is kept from one request to the next, while the
// accounts it acts through are looked up, and checked, for every request:
// the handler is built over RequestAccounts, and each request carries its
// own accounts in its context.

#include <memory>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/services/signin/source.h"

namespace kalvento::httpapi {

// The context with the accounts this request acts through.
ctx::Context WithRequestAccounts(const ctx::Context& parent,
                                 std::shared_ptr<signin::AccountSource> accounts);

// Forwards every call to the accounts of the call's context; a context
// without any is refused as unavailable.
class RequestAccounts final : public signin::AccountSource {
 public:
  errs::Result<void> ChangePassword(const ctx::Context& c,
                                    const accounts::PasswordChange& change) override;
  errs::Result<accountprotocol::User> ChangeProfile(const ctx::Context& c,
                                                    const profileauth::Credential& credential,
                                                    std::string_view display_name) override;
  errs::Result<std::vector<accountprotocol::DirectoryAccount>> Directory(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view user_id) override;
  errs::Result<signin::Result> Probe(const ctx::Context& c, const setup::AccountLink& link,
                                     const accounts::Credentials& credentials) override;
  errs::Result<accounts::Identity> Reauthenticate(
      const ctx::Context& c, const accounts::Reauthentication& request) override;
  errs::Result<signin::Result> SignIn(const ctx::Context& c,
                                      const accounts::Credentials& credentials) override;
};

}  // namespace kalvento::httpapi
