#pragma once

// The installation's sign-in service. The set-up record decides on every
// call: a demonstration installation knows only its fixed demonstration
// account and never talks to the account service; any other installation
// sends every operation to the account service through one client built
// from the record's account link.

#include <functional>
#include <memory>

#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/accounts/client.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/repository.h"
#include "internal/services/signin/source.h"

namespace kalvento::signin {

using ClientPtr = std::shared_ptr<const accounts::Client>;

// Builds an account-service client from an account link.
using ClientFactory = std::function<errs::Result<ClientPtr>(const setup::AccountLink& link)>;

class Service final : public AccountSource {
 public:
  // Keeps a copy of the repository, which shares its memo with the
  // original. Without a factory every account-service path answers
  // internal.unavailable.
  Service(setup::Repository repository, ClientFactory factory);

  errs::Result<void> ChangePassword(const ctx::Context& c,
                                    const accounts::PasswordChange& change) override;
  errs::Result<accountprotocol::User> ChangeProfile(const ctx::Context& c,
                                                    const profileauth::Credential& credential,
                                                    std::string_view display_name) override;
  errs::Result<std::vector<accountprotocol::DirectoryAccount>> Directory(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view user_id) override;
  errs::Result<Result> Probe(const ctx::Context& c, const setup::AccountLink& link,
                             const accounts::Credentials& credentials) override;
  errs::Result<accounts::Identity> Reauthenticate(
      const ctx::Context& c, const accounts::Reauthentication& request) override;
  errs::Result<Result> SignIn(const ctx::Context& c,
                              const accounts::Credentials& credentials) override;

  // The pharmacy a link that is not stored yet belongs to, as the account
  // service signs it: a link whose client cannot be built is
  // validation.failed, the service's failures are translated, and an
  // instance of no pharmacy (or of a name that is no pharmacy) is
  // setup.incomplete. The stored record is not read.
  errs::Result<setup::PharmacyIdentity> PharmacyOf(const ctx::Context& c,
                                                   const setup::AccountLink& link);

 private:
  // A client for a link that is not stored; validation.failed when none.
  errs::Result<ClientPtr> ClientForLink(const setup::AccountLink& link) const;
  errs::Result<bool> IsDemo(const ctx::Context& c) const;
  // The kept client, built on first use from the stored link; a failed
  // build keeps nothing, so the next call tries again.
  errs::Result<ClientPtr> AccountClient(const ctx::Context& c);

  const setup::Repository repository_;
  ClientFactory factory_;
  contextlock::Mutex mu_;
  ClientPtr client_ KV_GUARDED_BY(mu_);
};

// The service the composition root shares between all request tasks.
inline std::unique_ptr<Service> New(setup::Repository repository, ClientFactory factory) {
  return std::make_unique<Service>(std::move(repository), std::move(factory));
}

// The account service's sign-in with the refusals of this system: a staff
// account is authz.forbidden, an account that must change its password
// auth.password_change_required; the service's failures are translated.
errs::Result<accounts::SignIn> AuthenticateAccount(const ctx::Context& c,
                                                   const accounts::Client& client,
                                                   const accounts::Credentials& credentials);

// An inactive account may not confirm anything with its password.
errs::Result<accounts::Identity> RequireActive(accounts::Identity identity);

}  // namespace kalvento::signin
