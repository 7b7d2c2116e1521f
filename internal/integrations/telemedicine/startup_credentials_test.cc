/*
 * Checks that the configured login comes back whole for its owner, and that each other combination
 * of source and pharmacy gives its own error.
 */
#include "internal/integrations/telemedicine/startup_credentials.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/integrations/telemedicine/errors.h"

namespace kalvento::integrations::telemedicine {
namespace {

TEST(TelemedicineCredentialSource, AnswersTheOwnerOnly) {
  const Credentials login{
      .host = "dashboard.example", .email = "team@example.org", .password = Password("secret")};
  TelemedicineCredentialSource owned(tenant::MustParse("pharmacy-a"), login);
  auto mine = owned.TelemedicineCredentials(ctx::Background(), tenant::MustParse("pharmacy-a"));
  ASSERT_TRUE(mine.has_value()) << mine.error().Message();
  EXPECT_EQ(*mine, login);

  // Each case carries its own source, since owner and login are fixed at construction.
  struct Case {
    std::string name;
    TelemedicineCredentialSource source;
    tenant::ID pharmacy;
    errs::Error want;
  };
  // The empty braces in the last case give credentials with no host, e-mail or password, so even
  // the owner is refused.
  const Case cases[] = {
      {"empty pharmacy", owned, tenant::ID(), kErrPharmacyRequired},
      {"other pharmacy", owned, tenant::MustParse("pharmacy-b"), kErrNotConfigured},
      {"no owner", TelemedicineCredentialSource(tenant::ID(), login),
       tenant::MustParse("pharmacy-a"), kErrNotConfigured},
      {"no login", TelemedicineCredentialSource(tenant::MustParse("pharmacy-a"), {}),
       tenant::MustParse("pharmacy-a"), kErrNotConfigured},
  };
  // Copies each case because TelemedicineCredentials is not const and cannot be called on an
  // element of the const array.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.source.TelemedicineCredentials(ctx::Background(), c.pharmacy);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(errs::Is(got.error(), c.want)) << got.error().Message();
  }
}

}  // namespace
}  // namespace kalvento::integrations::telemedicine
