#include "internal/services/signin/service.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/signin/translate.h"

namespace kalvento::signin {

namespace {

errs::Error InvalidCredentials() { return apperr::Unauthenticated("auth.invalid_credentials"); }

// The client's failure translated for the API.
template <class T>
errs::Result<T> Translated(errs::Result<T> result) {
  if (!result) return errs::Fail(TranslateError(result.error()));
  return result;
}

// The address compared as the demonstration sign-in compares it: trimmed,
// letter case ignored.
bool IsDemoAddress(std::string_view email) {
  return textfold::Lower(textfold::TrimSpace(email)) == textfold::Lower(setup::kDemoEmail);
}

}  // namespace

errs::Result<accounts::SignIn> AuthenticateAccount(const ctx::Context& c,
                                                   const accounts::Client& client,
                                                   const accounts::Credentials& credentials) {
  KV_ASSIGN_OR_RETURN(accounts::SignIn signed_in, Translated(client.Authenticate(c, credentials)));
  if (signed_in.account.IsStaff()) return errs::Fail(apperr::Forbidden("authz.forbidden"));
  if (signed_in.account.must_change_password) {
    return errs::Fail(apperr::Forbidden("auth.password_change_required"));
  }
  return signed_in;
}

errs::Result<accounts::Identity> RequireActive(accounts::Identity identity) {
  if (!identity.active) return errs::Fail(apperr::Forbidden("account.suspended"));
  return identity;
}

Service::Service(setup::Repository repository, ClientFactory factory)
    : repository_(std::move(repository)), factory_(std::move(factory)) {}

errs::Result<bool> Service::IsDemo(const ctx::Context& c) const { return repository_.Demo(c); }

errs::Result<ClientPtr> Service::AccountClient(const ctx::Context& c) {
  if (!factory_) return errs::Fail(apperr::New("internal.unavailable"));
  KV_TRY(mu_.LockContext(c));
  sync::ScopedLock lock(mu_, sync::kAdoptLock);
  if (client_) return client_;
  KV_ASSIGN_OR_RETURN(const setup::Config config, repository_.Load(c));
  auto built = factory_(config.account);
  if (!built) return errs::Fail(apperr::Internal(built.error()));
  if (!*built) return errs::Fail(apperr::Internal(errs::New("signin: the factory gave no client")));
  client_ = *std::move(built);
  return client_;
}

errs::Result<Result> Service::SignIn(const ctx::Context& c,
                                     const accounts::Credentials& credentials) {
  KV_ASSIGN_OR_RETURN(const bool demo, IsDemo(c));
  if (demo) {
    if (IsDemoAddress(credentials.email)) return DemoResult();
    return errs::Fail(InvalidCredentials());
  }
  KV_ASSIGN_OR_RETURN(const ClientPtr client, AccountClient(c));
  KV_ASSIGN_OR_RETURN(const accounts::SignIn signed_in,
                      AuthenticateAccount(c, *client, credentials));
  return ResultOf(signed_in, client->Hostname());
}

errs::Result<accounts::Identity> Service::Reauthenticate(
    const ctx::Context& c, const accounts::Reauthentication& request) {
  KV_ASSIGN_OR_RETURN(const bool demo, IsDemo(c));
  if (demo) {
    if (request.pharmacy_id == tenant::Demo().String() && request.user_id == kDemoUserID) {
      return DemoIdentity();
    }
    return errs::Fail(InvalidCredentials());
  }
  KV_ASSIGN_OR_RETURN(const ClientPtr client, AccountClient(c));
  KV_ASSIGN_OR_RETURN(accounts::Identity identity, Translated(client->Reauthenticate(c, request)));
  return RequireActive(std::move(identity));
}

errs::Result<std::vector<accountprotocol::DirectoryAccount>> Service::Directory(
    const ctx::Context& c, const tenant::ID& tenant, std::string_view user_id) {
  KV_ASSIGN_OR_RETURN(const bool demo, IsDemo(c));
  if (demo) return std::vector<accountprotocol::DirectoryAccount>{};
  KV_ASSIGN_OR_RETURN(const ClientPtr client, AccountClient(c));
  KV_ASSIGN_OR_RETURN(accountprotocol::DirectoryResponse answer,
                      Translated(client->Directory(c, {tenant.String(), std::string(user_id)})));
  return std::move(answer.accounts);
}

errs::Result<void> Service::ChangePassword(const ctx::Context& c,
                                           const accounts::PasswordChange& change) {
  KV_ASSIGN_OR_RETURN(const bool demo, IsDemo(c));
  if (demo) return errs::Fail(apperr::New("internal.not_implemented"));
  KV_ASSIGN_OR_RETURN(const ClientPtr client, AccountClient(c));
  return Translated(client->ChangePassword(c, change));
}

errs::Result<accountprotocol::User> Service::ChangeProfile(
    const ctx::Context& c, const profileauth::Credential& credential,
    std::string_view display_name) {
  KV_ASSIGN_OR_RETURN(const ClientPtr client, AccountClient(c));
  auto changed = client->ChangeProfile(c, credential, {std::string(display_name)});
  if (!changed) return errs::Fail(TranslateProfileError(changed.error()));
  return changed;
}

errs::Result<ClientPtr> Service::ClientForLink(const setup::AccountLink& link) const {
  if (!factory_) return errs::Fail(apperr::New("internal.unavailable"));
  auto built = factory_(link);
  if (!built || !*built) {
    const errs::Error cause =
        built ? errs::New("signin: the factory gave no client") : built.error();
    return errs::Fail(apperr::New("validation.failed").Wrap(cause));
  }
  return *built;
}

errs::Result<Result> Service::Probe(const ctx::Context& c, const setup::AccountLink& link,
                                    const accounts::Credentials& credentials) {
  KV_ASSIGN_OR_RETURN(const ClientPtr client, ClientForLink(link));
  KV_ASSIGN_OR_RETURN(const accounts::SignIn signed_in,
                      AuthenticateAccount(c, *client, credentials));
  return ResultOf(signed_in, client->Hostname());
}

errs::Result<setup::PharmacyIdentity> Service::PharmacyOf(const ctx::Context& c,
                                                          const setup::AccountLink& link) {
  KV_ASSIGN_OR_RETURN(const ClientPtr client, ClientForLink(link));
  KV_ASSIGN_OR_RETURN(const accountprotocol::InstancePharmacy pharmacy,
                      Translated(client->InstancePharmacy(c)));
  if (pharmacy.pharmacy_id.empty()) {
    return errs::Fail(apperr::New("setup.incomplete")
                          .Wrap(errs::New("signin: the account service names no pharmacy for "
                                          "this instance")));
  }
  auto identity = setup::NewPharmacyIdentity(pharmacy.pharmacy_id, pharmacy.pharmacy_name);
  if (!identity) return errs::Fail(apperr::New("setup.incomplete").Wrap(identity.error()));
  return identity;
}

}  // namespace kalvento::signin
