#pragma once

// Sign-in confined to one pharmacy: a paired workstation's own account
// client could speak for any pharmacy, so every operation through it is
// checked against the server's pharmacy. Also the check that tells, from
// one sign-in, which pharmacy and user a pairing candidate belongs to.

#include <string>

#include "internal/services/signin/service.h"

namespace kalvento::signin {

// Immutable; shared by the tasks that use it.
class Bound final : public AccountSource {
 public:
  errs::Result<void> ChangePassword(const ctx::Context& c,
                                    const accounts::PasswordChange& change) override;
  errs::Result<accountprotocol::User> ChangeProfile(const ctx::Context& c,
                                                    const profileauth::Credential& credential,
                                                    std::string_view display_name) override;
  errs::Result<std::vector<accountprotocol::DirectoryAccount>> Directory(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view user_id) override;
  // Always authz.forbidden: a paired workstation tests no account link.
  errs::Result<Result> Probe(const ctx::Context& c, const setup::AccountLink& link,
                             const accounts::Credentials& credentials) override;
  errs::Result<accounts::Identity> Reauthenticate(
      const ctx::Context& c, const accounts::Reauthentication& request) override;
  errs::Result<Result> SignIn(const ctx::Context& c,
                              const accounts::Credentials& credentials) override;

  const tenant::ID& Tenant() const { return tenant_; }

 private:
  friend errs::Result<Bound> NewBound(ClientPtr client, tenant::ID tenant);
  Bound(ClientPtr client, tenant::ID tenant)
      : client_(std::move(client)), tenant_(std::move(tenant)) {}

  ClientPtr client_;
  tenant::ID tenant_;
};

// The plain error "signin: a bound service requires a client and real
// pharmacy" without a client or for a tenant that is not a real pharmacy.
errs::Result<Bound> NewBound(ClientPtr client, tenant::ID tenant);

// Whom a pairing candidate's sign-in names.
struct Candidate {
  tenant::ID tenant{};
  // As the service sent it, surrounding blanks included.
  std::string pharmacy_name{};
  std::string user_id{};
};

errs::Result<Candidate> VerifyCandidate(const ctx::Context& c, const ClientPtr& client,
                                        const accounts::Credentials& credentials);

// The result of a sign-in for an expected pharmacy: the account and the
// profile credential that came with it must both belong to that pharmacy
// and the credential to the same user.
errs::Result<Result> VerifiedProfile(const accounts::Client& client, const tenant::ID& expected,
                                     const accounts::SignIn& signed_in);

}  // namespace kalvento::signin
