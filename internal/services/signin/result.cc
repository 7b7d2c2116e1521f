#include "internal/services/signin/result.h"

#include "internal/services/setup/config.h"

namespace kalvento::signin {

errs::Result<tenant::ID> Result::Scope() const {
  if (!demo) return tenant::Parse(account.pharmacy_id);
  if (account.pharmacy_id != tenant::Demo().String()) {
    return errs::Fail(
        errs::Errorf("signin: a demonstration result named %q instead of the demonstration scope",
                     account.pharmacy_id));
  }
  return tenant::Demo();
}

Result DemoResult() {
  Result r;
  r.demo = true;
  r.account.kind = "pharmacyUser";
  r.account.user_id = std::string(kDemoUserID);
  r.account.pharmacy_id = tenant::Demo().String();
  r.account.username = std::string(setup::kDemoEmail);
  r.account.role = std::string(kDemoRole);
  r.profile.user.display_name = std::string(kDemoDisplayName);
  r.profile.user.role = std::string(kDemoRole);
  r.profile.pharmacy.name = std::string(setup::kDemoPharmacyName);
  r.session_version = 1;
  return r;
}

accounts::Identity DemoIdentity() {
  return accounts::Identity{std::string(kDemoUserID),       tenant::Demo().String(),
                            std::string(setup::kDemoEmail), std::string(kDemoDisplayName),
                            std::string(kDemoRole),         true};
}

Result ResultOf(const accounts::SignIn& signed_in, const std::string& hostname) {
  Result r;
  r.account = signed_in.account;
  r.profile = signed_in.profile;
  r.session_version = signed_in.session_version;
  r.profile_credential = signed_in.profile_credential;
  r.sync_credential = signed_in.sync_credential;
  r.hostname = hostname;
  return r;
}

}  // namespace kalvento::signin
