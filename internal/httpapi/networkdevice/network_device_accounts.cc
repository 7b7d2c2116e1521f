#include <utility>

#include "internal/httpapi/networkdevice/network_device_handler.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::networkdevice {
namespace {

const ctx::Key<std::shared_ptr<signin::AccountSource>> kRequestAccountsKey;

// The accounts of the call's context, or the refusal of a call without.
errs::Result<signin::AccountSource*> AccountsOf(const ctx::Context& c) {
  const std::shared_ptr<signin::AccountSource>* accounts = c.Value(kRequestAccountsKey);
  if (accounts == nullptr || *accounts == nullptr) {
    return errs::Fail(apperr::New("internal.unavailable"));
  }
  return accounts->get();
}

}  // namespace

ctx::Context WithRequestAccounts(const ctx::Context& parent,
                                 std::shared_ptr<signin::AccountSource> accounts) {
  return ctx::WithValue(parent, kRequestAccountsKey, std::move(accounts));
}

errs::Result<void> RequestAccounts::ChangePassword(const ctx::Context& c,
                                                   const accounts::PasswordChange& change) {
  KV_ASSIGN_OR_RETURN(signin::AccountSource * accounts, AccountsOf(c));
  return accounts->ChangePassword(c, change);
}

errs::Result<accountprotocol::User> RequestAccounts::ChangeProfile(
    const ctx::Context& c, const profileauth::Credential& credential,
    std::string_view display_name) {
  KV_ASSIGN_OR_RETURN(signin::AccountSource * accounts, AccountsOf(c));
  return accounts->ChangeProfile(c, credential, display_name);
}

errs::Result<std::vector<accountprotocol::DirectoryAccount>> RequestAccounts::Directory(
    const ctx::Context& c, const tenant::ID& tenant, std::string_view user_id) {
  KV_ASSIGN_OR_RETURN(signin::AccountSource * accounts, AccountsOf(c));
  return accounts->Directory(c, tenant, user_id);
}

errs::Result<signin::Result> RequestAccounts::Probe(const ctx::Context& c,
                                                    const setup::AccountLink& link,
                                                    const accounts::Credentials& credentials) {
  KV_ASSIGN_OR_RETURN(signin::AccountSource * accounts, AccountsOf(c));
  return accounts->Probe(c, link, credentials);
}

errs::Result<accounts::Identity> RequestAccounts::Reauthenticate(
    const ctx::Context& c, const accounts::Reauthentication& request) {
  KV_ASSIGN_OR_RETURN(signin::AccountSource * accounts, AccountsOf(c));
  return accounts->Reauthenticate(c, request);
}

errs::Result<signin::Result> RequestAccounts::SignIn(const ctx::Context& c,
                                                     const accounts::Credentials& credentials) {
  KV_ASSIGN_OR_RETURN(signin::AccountSource * accounts, AccountsOf(c));
  return accounts->SignIn(c, credentials);
}

}  // namespace kalvento::httpapi::networkdevice
