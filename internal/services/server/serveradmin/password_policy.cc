#include <algorithm>
#include <array>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/crypto/normalize.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/services/server/serveradmin/credentials.h"

namespace kalvento::serveradmin {

namespace {

// Common weak passwords, chosen once and never changed: held folded (lower
// case, German letters spelt out, no spaces) so that a password is compared
// after the same folding. The seven entries shorter than the minimum are
// reached only by passwords whose spaces make up the difference.
constexpr std::array<std::string_view, 19> kRefused = {
    "admin",        "administrator", "default",      "changeme",      "password123",
    "password1234", "password12345", "passwort123",  "passwort1234",  "passwort12345",
    "kalvento",     "kalvento123",   "kalvento1234", "apotheke1234",  "vododedi1234",
    "123456789012", "111111111111",  "qwertzuiopue", "willkommen123",
};

errs::Error PasswordFault(apperr::Code code, std::optional<apperr::Params> params = std::nullopt) {
  static const apperr::Field field = *apperr::FieldByName("password");
  apperr::ValidationError faults;
  faults.AddWithParams(field, code, std::move(params));
  return *faults.Err();
}

bool Refused(std::string_view password) {
  std::string folded = crypto::Normalize(password);
  std::erase(folded, ' ');
  const bool refused = std::ranges::find(kRefused, folded) != kRefused.end();
  ossl::Wipe(folded);
  return refused;
}

}  // namespace

errs::Result<void> CheckPasswordPolicy(std::string_view password) {
  if (password.size() > kMaxPasswordBytes || utf8::RuneCount(password) > kMaxPasswordCharacters) {
    static const apperr::Params too_long =
        apperr::MustParams({{"maxLength", static_cast<std::int64_t>(kMaxPasswordCharacters)}});
    return errs::Fail(PasswordFault("validation.too_long", too_long));
  }
  if (!utf8::Valid(password)) return errs::Fail(PasswordFault("validation.malformed"));
  if (utf8::RuneCount(password) < kMinPasswordCharacters) {
    static const apperr::Params too_short =
        apperr::MustParams({{"minLength", static_cast<std::int64_t>(kMinPasswordCharacters)}});
    return errs::Fail(PasswordFault("validation.too_short", too_short));
  }
  if (Refused(password)) return errs::Fail(PasswordFault("auth.password_policy_violated"));
  return {};
}

}  // namespace kalvento::serveradmin
