#include "internal/integrations/release/simulated_registry.h"

#include <gtest/gtest.h>

#include "internal/integrations/release/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/pin.h"
#include "internal/platform/jsonx/error.h"

namespace kalvento::integrations::release {
namespace {

// The same PHC form the argon2 tool prints.
std::string HashOf(std::string_view password) { return auth::HashPIN(password).value(); }

SimulatedAccount Account(std::string id, std::string password) {
  return SimulatedAccount{.user_id = std::move(id),
                          .username = "emuster",
                          .display_name = "Erika Muster",
                          .role = "pharmacist",
                          .pharmacy_id = "apotheke-1",
                          .password_hash = HashOf(password),
                          .active = true};
}

TEST(SimulatedRegistryTest, ChecksPasswordsAgainstArgon2Hashes) {
  auto registry = NewSimulatedRegistry({Account("u1", "geheim"), Account("u2", " ")}).value();
  const auto c = ctx::Background();
  auto found = registry->Reauthenticate(
      c, Request{.user_id = " u1 ", .password = ossl::SecretBytes("geheim")});
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->display_name, "Erika Muster");
  EXPECT_TRUE(found->active);
  EXPECT_TRUE(
      registry->Reauthenticate(c, Request{.user_id = "u2", .password = ossl::SecretBytes(" ")}));
  EXPECT_FALSE(
      registry->Reauthenticate(c, Request{.user_id = "u2", .password = ossl::SecretBytes("  ")}));
  for (const Request& r : {Request{.user_id = "u1", .password = ossl::SecretBytes("Geheim")},
                           Request{.user_id = "nobody", .password = ossl::SecretBytes("geheim")}}) {
    auto refused = registry->Reauthenticate(c, r);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(apperr::HasCode(refused.error(), "auth.invalid_credentials"));
  }
}

TEST(SimulatedRegistryTest, RefusesAccountsWithoutAHash) {
  struct Case {
    const char* name;
    SimulatedAccount account;
    const char* message;
  };
  SimulatedAccount clear = Account("u1", "x");
  clear.password_hash = "geheim";
  SimulatedAccount none = Account("u1", "x");
  none.password_hash.clear();
  SimulatedAccount no_pharmacy = Account("u1", "x");
  no_pharmacy.pharmacy_id = " ";
  const Case cases[] = {
      {"clear password", clear, "simulated account 0 has no argon2id password hash"},
      {"no hash", none, "simulated account 0 has no password hash"},
      {"no pharmacy", no_pharmacy, "simulated account 0 belongs to no pharmacy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = NewSimulatedRegistry({c.account});
    ASSERT_FALSE(got);
    EXPECT_TRUE(errs::Is(got.error(), kErrUnusableConfiguration));
    EXPECT_NE(got.error().Message().find(c.message), std::string::npos) << got.error().Message();
  }
  auto twice = NewSimulatedRegistry({Account("u1", "a"), Account("u1", "b")});
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().Message().find("share the user id \"u1\""), std::string::npos);
  // Ids that differ by a trailing space are distinct; the spaced one is
  // never found, since requests are trimmed.
  EXPECT_TRUE(NewSimulatedRegistry({Account("u1", "a"), Account("u1 ", "b")}));
}

TEST(SimulatedRegistryTest, ReadsTheAccountsFileStrictly) {
  const std::string hash = HashOf("geheim");
  auto accounts =
      ParseSimulatedAccounts(R"([{"userId":"u1","username":"emuster","displayName":"Erika Muster",)"
                             R"("role":"pharmacist","pharmacyId":"apotheke-1","passwordHash":")" +
                             hash + R"(","active":true},{"userId":"u2"}])");
  ASSERT_TRUE(accounts) << accounts.error().Message();
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ(accounts->front().password_hash, hash);
  EXPECT_TRUE(accounts->front().active);
  EXPECT_EQ(accounts->back().user_id, "u2");
  EXPECT_FALSE(accounts->back().active);

  struct Case {
    const char* name;
    const char* text;
    jsonx::ErrorKind kind;
  };
  const Case cases[] = {
      {"a clear password", R"([{"userId":"u1","password":"geheim"}])",
       jsonx::ErrorKind::kUnknownField},
      {"one object", R"({"userId":"u1"})", jsonx::ErrorKind::kTypeMismatch},
      {"a switch as text", R"([{"active":"yes"}])", jsonx::ErrorKind::kTypeMismatch},
      {"cut short", R"([{"userId":"u1")", jsonx::ErrorKind::kSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = ParseSimulatedAccounts(c.text);
    ASSERT_FALSE(refused);
    const jsonx::DecodeError* fault = jsonx::AsDecodeError(refused.error());
    ASSERT_NE(fault, nullptr) << refused.error().Message();
    EXPECT_EQ(fault->kind(), c.kind) << refused.error().Message();
  }
}

}  // namespace
}  // namespace kalvento::integrations::release
