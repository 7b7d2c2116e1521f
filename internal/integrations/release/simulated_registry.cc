#include "internal/integrations/release/simulated_registry.h"

#include "internal/integrations/release/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/pin.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::release {
namespace {

bool Blank(std::string_view text) { return textfold::TrimSpace(text).empty(); }

errs::Error AccountProblem(std::size_t i, std::string_view what) {
  return errs::Errorf("%w: simulated account %d %s", kErrUnusableConfiguration, i, what);
}

// A hash of the same cost as the stored ones whose password nobody knows,
// so that an unknown user id costs as much as a wrong password.
std::string DummyHash(const ossl::Argon2Params& params) {
  return format::Sprintf("$argon2id$v=19$m=%d,t=%d,p=%d$%s$%s", params.memory_kib, params.passes,
                         params.lanes, encoding::kRawStdBase64.Encode(std::string(16, '\0')),
                         encoding::kRawStdBase64.Encode(std::string(32, '\0')));
}

}  // namespace

errs::Result<std::unique_ptr<SimulatedRegistry>> NewSimulatedRegistry(
    const std::vector<SimulatedAccount>& accounts) {
  std::unique_ptr<SimulatedRegistry> registry(new SimulatedRegistry());
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const SimulatedAccount& a = accounts[i];
    if (Blank(a.user_id)) return errs::Fail(AccountProblem(i, "has no user id"));
    if (Blank(a.username)) return errs::Fail(AccountProblem(i, "has no username"));
    if (Blank(a.display_name)) {
      return errs::Fail(AccountProblem(i, "has no name to file an approval under"));
    }
    if (Blank(a.pharmacy_id)) return errs::Fail(AccountProblem(i, "belongs to no pharmacy"));
    if (a.password_hash.empty()) {
      return errs::Fail(AccountProblem(i, "has no password hash; there is no default one"));
    }
    if (!auth::ParsePINHash(a.password_hash)) {
      return errs::Fail(
          AccountProblem(i, "has no argon2id password hash; clear passwords are not accepted"));
    }
    if (registry->accounts_.contains(a.user_id)) {
      return errs::Fail(errs::Errorf("%w: two simulated accounts share the user id %q",
                                     kErrUnusableConfiguration, a.user_id));
    }
    registry->accounts_.emplace(a.user_id, a);
  }
  return registry;
}

errs::Result<Identity> SimulatedRegistry::Reauthenticate(const ctx::Context& c,
                                                         const Request& request) {
  if (auto err = c.Err()) return errs::Fail(err);
  const auto found = accounts_.find(textfold::TrimSpace(request.user_id));
  if (found == accounts_.end()) {
    ossl::Argon2Params params{19456, 2, 1};
    if (!accounts_.empty()) {
      if (auto stored = auth::ParsePINHash(accounts_.begin()->second.password_hash)) {
        params = stored->params;
      }
    }
    // Only evens out the time an unknown id takes; its outcome is moot.
    errs::Discard(auth::VerifyPIN(request.password.view(), DummyHash(params)));
    return errs::Fail(apperr::Unauthenticated("auth.invalid_credentials"));
  }
  const SimulatedAccount& a = found->second;
  if (!auth::VerifyPIN(request.password.view(), a.password_hash)) {
    return errs::Fail(apperr::Unauthenticated("auth.invalid_credentials"));
  }
  return Identity{.user_id = a.user_id,
                  .username = a.username,
                  .display_name = a.display_name,
                  .role = a.role,
                  .pharmacy_id = a.pharmacy_id,
                  .active = a.active};
}

const jsonx::FieldTable& JsonFields(const SimulatedAccount*) {
  static const jsonx::Fields<SimulatedAccount> fields{
      jsonx::Field<&SimulatedAccount::user_id>("userId"),
      jsonx::Field<&SimulatedAccount::username>("username"),
      jsonx::Field<&SimulatedAccount::display_name>("displayName"),
      jsonx::Field<&SimulatedAccount::role>("role"),
      jsonx::Field<&SimulatedAccount::pharmacy_id>("pharmacyId"),
      jsonx::Field<&SimulatedAccount::password_hash>("passwordHash"),
      jsonx::Field<&SimulatedAccount::active>("active"),
  };
  return fields;
}

errs::Result<std::vector<SimulatedAccount>> ParseSimulatedAccounts(std::string_view text) {
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.max_depth = 8;
  options.max_bytes = kMaxAccountsFileBytes;
  options.reject_invalid_utf8 = true;
  options.reject_lone_surrogates = true;
  std::vector<SimulatedAccount> out;
  KV_TRY(jsonx::Decode(text, out, options));
  return out;
}

}  // namespace kalvento::integrations::release
