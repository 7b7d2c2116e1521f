/*
 * Checks both translations of account-service failures against one table, so each failure shows
 * its sign-in answer and its display-name answer side by side. After the table come the properties
 * a code comparison cannot show: the retry delay survives, new faults carry no parameters, and an
 * absent error stays absent.
 */
#include "internal/services/signin/translate.h"

#include <gtest/gtest.h>

#include "internal/services/accounts/errors.h"
#include "internal/services/signin/signin_test_support.h"

namespace kalvento::signin {
namespace {

using fixtures::CodeOf;

TEST(TranslateTest, FailuresBecomeApiFaults) {
  // Serves twice: as the cause inside a client fault, where the fault's own code must win, and
  // alone as the failure neither translation recognises.
  const errs::Error plain = errs::New("socket closed");
  struct Case {
    const char* name;
    errs::Error err;
    std::string sign_in;  // TranslateError
    std::string profile;  // TranslateProfileError
  };
  // The validation row shows why there are two columns: a sign-in hides validation.failed behind
  // auth.invalid_credentials, while a display-name change reports it as it is. The wrapped client
  // fault proves that the lookup follows the cause chain instead of looking at the outermost error
  // only.
  const Case cases[] = {
      {"bad credentials", accounts::NewAccountFault("auth.invalid_credentials", 401),
       "auth.invalid_credentials", "internal.unavailable"},
      {"second factor required", accounts::NewAccountFault("auth.second_factor_required", 401),
       "auth.second_factor_required", "internal.unavailable"},
      {"second factor invalid", accounts::NewAccountFault("auth.second_factor_invalid", 401),
       "auth.second_factor_invalid", "internal.unavailable"},
      {"password change", accounts::NewAccountFault("auth.password_change_required", 403),
       "auth.password_change_required", "internal.unavailable"},
      {"rate limited", accounts::NewAccountFault("auth.rate_limited", 429, std::chrono::seconds(9)),
       "auth.rate_limited", "internal.unavailable"},
      {"required", accounts::NewAccountFault("auth.required", 401), "auth.required",
       "internal.unavailable"},
      {"account suspended", accounts::NewAccountFault("account.suspended", 403),
       "account.suspended", "account.suspended"},
      {"pharmacy suspended", accounts::NewAccountFault("pharmacy.suspended", 403),
       "pharmacy.suspended", "pharmacy.suspended"},
      {"forbidden", accounts::NewAccountFault("authz.forbidden", 403), "authz.forbidden",
       "authz.forbidden"},
      {"validation", accounts::NewAccountFault("validation.failed", 422),
       "auth.invalid_credentials", "validation.failed"},
      {"unknown refusal", accounts::NewAccountFault("account.frozen", 403), "auth.refused",
       "internal.unavailable"},
      {"client fault", accounts::NewFault(accounts::kCodeSignatureInvalid, plain),
       "accountservice.signature_invalid", "accountservice.signature_invalid"},
      {"client fault wrapped",
       errs::Errorf("call: %w", accounts::NewFault(accounts::kCodeUnreachable)),
       "accountservice.unreachable", "accountservice.unreachable"},
      {"fault of this system", apperr::New("setup.incomplete"), "setup.incomplete",
       "internal.unavailable"},
      {"anything else", plain, "internal.error", "internal.unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Error signed_in = TranslateError(c.err);
    // The sign-in result is kept in a variable because the cause check below needs the same error.
    EXPECT_EQ(CodeOf(signed_in), c.sign_in);
    EXPECT_EQ(CodeOf(TranslateProfileError(c.err)), c.profile);
    // The failure stays reachable, the refusal's retry-after included.
    EXPECT_TRUE(errs::Is(signed_in, c.err));
  }
  // The translated fault is new, so the nine seconds can only be read from the account fault kept
  // as its cause; dropping the wrap would lose the delay.
  auto rate = accounts::FindAccountFault(
      TranslateError(accounts::NewAccountFault("auth.rate_limited", 429, std::chrono::seconds(9))));
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->RetryAfter(), std::chrono::seconds(9));
  EXPECT_FALSE(
      apperr::From(TranslateError(accounts::NewAccountFault("auth.required", 401)))->params());
  // A default-constructed error means no failure, and both functions must hand that back before
  // they choose any fallback code.
  EXPECT_FALSE(TranslateError(errs::Error()));
  EXPECT_FALSE(TranslateProfileError(errs::Error()));
}

}  // namespace
}  // namespace kalvento::signin
