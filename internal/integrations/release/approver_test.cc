#include "internal/integrations/release/approver.h"

#include <gtest/gtest.h>

#include "internal/integrations/release/errors.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::release {
namespace {

namespace bp = domain::batchproduction;

class FakeRegistry final : public Registry {
 public:
  errs::Result<Identity> Reauthenticate(const ctx::Context&, const Request& request) override {
    ++calls;
    last = request;
    if (failure) return errs::Fail(failure);
    return identity;
  }
  Identity identity{.user_id = "u1",
                    .username = " emuster ",
                    .display_name = " Erika Muster ",
                    .role = " Pharmacist ",
                    .pharmacy_id = "apotheke-1",
                    .active = true};
  errs::Error failure;
  Request last;
  int calls = 0;
};

auth::Session PharmacySession() {
  auth::Session s;
  s.subject = "u1";
  s.scope = authz::Scope::kTenant;
  s.tenant = tenant::Parse("apotheke-1").value();
  return s;
}

TEST(AuthenticatorTest, ConfirmsAnActivePharmacistOfThePharmacy) {
  auto registry = std::make_shared<FakeRegistry>();
  const auto approver = NewAuthenticator(registry).value();
  auto got = approver->Confirm(ctx::Background(), PharmacySession(), " pw ");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->name, "Erika Muster");
  EXPECT_EQ(got->account, (bp::Account{.id = "u1",
                                       .username = "emuster",
                                       .role = bp::AccountRole::kPharmacist,
                                       .source = bp::AccountSource::kPlatform,
                                       .tenant = "apotheke-1"}));
  EXPECT_EQ(registry->last.password.view(), " pw ");
  EXPECT_EQ(registry->last.user_id, "u1");
  EXPECT_EQ(approver->Reauthenticate(ctx::Background(), PharmacySession(), "pw"),
            std::string("Erika Muster"));
}

TEST(AuthenticatorTest, Refusals) {
  struct Case {
    const char* name;
    std::function<void(FakeRegistry&, auth::Session&, std::string&)> change;
    const char* code;
    bool asks_registry;
  };
  const Case cases[] = {
      {"platform scope",
       [](FakeRegistry&, auth::Session& s, std::string&) { s.scope = authz::Scope::kPlatform; },
       "authz.platform_admin_has_no_tenant_data", false},
      {"platform tenant",
       [](FakeRegistry&, auth::Session& s, std::string&) {
         s.tenant = tenant::ParseScope("__platform__").value();
       },
       "authz.platform_admin_has_no_tenant_data", false},
      {"blank password", [](FakeRegistry&, auth::Session&, std::string& pw) { pw = "   "; },
       "validation.failed", false},
      {"wrong password",
       [](FakeRegistry& r, auth::Session&, std::string&) {
         r.failure = apperr::Unauthenticated("auth.invalid_credentials");
       },
       "auth.invalid_credentials", true},
      {"registry unreachable",
       [](FakeRegistry& r, auth::Session&, std::string&) {
         r.failure = errs::Errorf("%w: timeout", kErrRegistryUnreachable);
       },
       "accountservice.unreachable", true},
      {"plain failure",
       [](FakeRegistry& r, auth::Session&, std::string&) { r.failure = errs::New("boom"); },
       "internal.error", true},
      {"another user",
       [](FakeRegistry& r, auth::Session&, std::string&) { r.identity.user_id = "u2"; },
       "auth.reauthentication_required", true},
      {"inactive beats a wrong role",
       [](FakeRegistry& r, auth::Session&, std::string&) {
         r.identity.active = false;
         r.identity.role = "technician";
       },
       "account.suspended", true},
      {"wrong role",
       [](FakeRegistry& r, auth::Session&, std::string&) { r.identity.role = "technician"; },
       "authz.forbidden", true},
      {"another pharmacy",
       [](FakeRegistry& r, auth::Session&, std::string&) { r.identity.pharmacy_id = "other"; },
       "authz.forbidden", true},
      {"no display name",
       [](FakeRegistry& r, auth::Session&, std::string&) { r.identity.display_name = " "; },
       "auth.reauthentication_required", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto registry = std::make_shared<FakeRegistry>();
    auth::Session session = PharmacySession();
    std::string password = "pw";
    c.change(*registry, session, password);
    auto got = NewAuthenticator(registry).value()->Confirm(ctx::Background(), session, password);
    ASSERT_FALSE(got);
    auto fault = apperr::From(got.error());
    ASSERT_TRUE(fault) << got.error().Message();
    EXPECT_EQ(fault->code().String(), c.code);
    EXPECT_EQ(registry->calls > 0, c.asks_registry);
  }
  const auto unusable = NewAuthenticator(nullptr);
  ASSERT_FALSE(unusable);
  EXPECT_TRUE(errs::Is(unusable.error(), kErrUnusableConfiguration));
  EXPECT_EQ(unusable.error().Message(),
            "release: unusable configuration: no credential registry; a release is approved only "
            "after the approver's password is checked again against it");
}

class FakeSessions final : public SignInSessions {
 public:
  std::optional<Identity> Session(std::string_view activity_key) const override {
    if (activity_key != "key-1") return std::nullopt;
    return identity;
  }
  Identity identity = FakeRegistry().identity;
};

TEST(IdentifierTest, NamesTheSignedInAccountWithoutPassword) {
  auto sessions = std::make_shared<FakeSessions>();
  const auto identifier = NewIdentifier(sessions).value();
  auto got = identifier->Identify(ctx::Background(), PharmacySession(), "key-1");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->name, "Erika Muster");
  EXPECT_EQ(got->account.username, "emuster");

  auto code_of = [&](const auth::Session& session, std::string_view key) {
    auto refused = identifier->Identify(ctx::Background(), session, key);
    EXPECT_FALSE(refused);
    if (refused) return std::string();
    auto fault = apperr::From(refused.error());
    return fault ? std::string(fault->code().String()) : refused.error().Message();
  };
  EXPECT_EQ(code_of(PharmacySession(), "key-2"), "accountservice.sign_in_required");
  auth::Session platform = PharmacySession();
  platform.scope = authz::Scope::kPlatform;
  EXPECT_EQ(code_of(platform, "key-1"), "authz.platform_admin_has_no_tenant_data");
  auth::Session someone_else = PharmacySession();
  someone_else.subject = "u2";
  EXPECT_EQ(code_of(someone_else, "key-1"), "auth.reauthentication_required");
  sessions->identity.active = false;
  EXPECT_EQ(code_of(PharmacySession(), "key-1"), "account.suspended");
  EXPECT_TRUE(errs::Is(NewIdentifier(nullptr).error(), kErrUnusableConfiguration));
}

}  // namespace
}  // namespace kalvento::integrations::release
