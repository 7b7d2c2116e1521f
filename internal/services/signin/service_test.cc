#include "internal/services/signin/service.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal/kernel/auth/signer.h"
#include "internal/kernel/authz/principal.h"
#include "internal/services/accounts/accountstest/fake_server.h"
#include "internal/services/signin/signin_test_support.h"

namespace kalvento::signin {
namespace {

using accounts::accountstest::Scripted;
using fixtures::CodeOf;
using fixtures::CredentialsOf;

class ServiceTest : public fixtures::SignInTest {
 protected:
  Service NewService() { return Service(*repo_, Factory()); }
};

TEST_F(ServiceTest, DemonstrationKnowsOnlyItsOwnAccount) {
  CompleteDemo();
  Service s = NewService();
  auto r = s.SignIn(ctx_, {"  DEMO@demo.Kalvento.INVALID ", ossl::SecretBytes("anything"), {}});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->demo);
  EXPECT_EQ(r->account.user_id, "demo-user");
  EXPECT_EQ(r->account.username, setup::kDemoEmail);
  EXPECT_EQ(r->profile.pharmacy.name, "Demo-Apotheke");
  EXPECT_EQ(r->session_version, 1u);
  EXPECT_TRUE(r->profile_credential.IsZero());
  EXPECT_EQ(r->Scope().value(), tenant::Demo());
  EXPECT_EQ(CodeOf(s.SignIn(ctx_, CredentialsOf(fixtures::Anna()))), "auth.invalid_credentials");

  EXPECT_TRUE(s.Directory(ctx_, tenant::Demo(), "demo-user").value().empty());
  EXPECT_EQ(CodeOf(s.ChangePassword(
                ctx_, {"demo", "demo-user", ossl::SecretBytes("a"), ossl::SecretBytes("b")})),
            "internal.not_implemented");
  auto identity = s.Reauthenticate(ctx_, {"demo", "demo-user", ossl::SecretBytes("whatever")});
  ASSERT_TRUE(identity) << identity.error().Message();
  EXPECT_EQ(identity->display_name, "Demo-Benutzer");
  EXPECT_TRUE(identity->active);
  EXPECT_EQ(CodeOf(s.Reauthenticate(ctx_, {"demo", "someone", ossl::SecretBytes("x")})),
            "auth.invalid_credentials");
  // The profile change has no demonstration branch: the demonstration link
  // has no instance secret, which the factory refuses.
  EXPECT_EQ(CodeOf(s.ChangeProfile(ctx_, {}, "Neu")), "internal.error");
  EXPECT_TRUE(fake_.server().Requests().empty());
}

TEST_F(ServiceTest, DemonstrationAddressSignsNothingInOnARealInstallation) {
  CompleteFor(nord_);
  Service s = NewService();
  EXPECT_EQ(CodeOf(s.SignIn(ctx_, {std::string(setup::kDemoEmail), ossl::SecretBytes("x"), {}})),
            "auth.invalid_credentials");
  EXPECT_EQ(fake_.server().Requests(accounts::kLoginPath).size(), 1u);
}

TEST_F(ServiceTest, BeforeSetUpOnlyProbeWorks) {
  Service s = NewService();
  EXPECT_EQ(CodeOf(s.SignIn(ctx_, CredentialsOf(fixtures::Anna()))), "setup.incomplete");
  auto probed = s.Probe(ctx_, Link(), CredentialsOf(fixtures::Anna()));
  ASSERT_TRUE(probed) << probed.error().Message();
  EXPECT_EQ(probed->account.user_id, "u-anna");
  EXPECT_FALSE(probed->demo);

  fail_next_ = 1;
  auto refused = s.Probe(ctx_, Link(), CredentialsOf(fixtures::Anna()));
  EXPECT_EQ(CodeOf(refused), "validation.failed");
  EXPECT_TRUE(refused.error().Message().find("factory refused") != std::string::npos);
}

// The pharmacy of a link that is not stored yet comes from the account
// service's signed answer; an instance of no pharmacy, or of a reserved
// name, cannot be set up.
TEST_F(ServiceTest, PharmacyOfALinkIsTheOneTheServiceSigns) {
  Service s = NewService();
  struct Case {
    const char* name;
    std::string pharmacy_id;
    std::string pharmacy_name;
    std::string code;  // empty: the identity
  };
  const Case cases[] = {
      {"named", "apotheke-nord", "  Nord-Apotheke ", ""},
      {"no pharmacy", "", "", "setup.incomplete"},
      {"the demonstration", "demo", "Demo-Apotheke", "setup.incomplete"},
      {"no name", "apotheke-nord", " ", "setup.incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.SetInstancePharmacy(c.pharmacy_id, c.pharmacy_name);
    auto identity = s.PharmacyOf(ctx_, Link());
    if (!c.code.empty()) {
      EXPECT_EQ(CodeOf(identity), c.code);
      continue;
    }
    ASSERT_TRUE(identity) << identity.error().Message();
    EXPECT_EQ(identity->tenant.String(), "apotheke-nord");
    EXPECT_EQ(identity->name, "Nord-Apotheke");
  }
  setup::AccountLink wrong = Link();
  wrong.instance_secret = ossl::SecretBytes(encoding::kRawURLBase64.Encode(std::string(32, 'x')));
  EXPECT_EQ(CodeOf(s.PharmacyOf(ctx_, wrong)), "accountservice.instance_rejected");
  fail_next_ = 1;
  EXPECT_EQ(CodeOf(s.PharmacyOf(ctx_, Link())), "validation.failed");
  EXPECT_TRUE(*repo_->Required(ctx_)) << "nothing stored";
}

TEST_F(ServiceTest, SignInResultIssuesAndVerifiesASessionToken) {
  CompleteFor(nord_);
  Service s = NewService();
  auto r = s.SignIn(ctx_, CredentialsOf(fixtures::Anna()));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->demo);
  EXPECT_EQ(r->account.pharmacy_id, "apotheke-nord");
  EXPECT_EQ(r->profile.user.display_name, "Anna Beispiel");
  EXPECT_EQ(r->profile.pharmacy.name, "Apotheke apotheke-nord");
  EXPECT_FALSE(r->profile_credential.IsZero());
  EXPECT_FALSE(r->sync_credential.IsZero());
  EXPECT_EQ(r->hostname, "tresen-1");

  auto scope = r->Scope();
  ASSERT_TRUE(scope) << scope.error().Message();
  auto signer = auth::NewSigner(std::string(32, 'k'));
  ASSERT_TRUE(signer) << signer.error().Message();
  auto token = signer->Issue({.subject = r->account.user_id,
                              .scope = authz::Scope::kTenant,
                              .tenant = *scope,
                              .role = authz::Role::kPharmacist,
                              .version = r->session_version});
  ASSERT_TRUE(token) << token.error().Message();
  auto session = signer->Verify(*token);
  ASSERT_TRUE(session) << session.error().Message();
  EXPECT_EQ(session->tenant, nord_);
  EXPECT_EQ(session->subject, "u-anna");
  EXPECT_TRUE(session->RequireVersion(r->session_version));
}

TEST_F(ServiceTest, AccountRefusals) {
  CompleteFor(nord_);
  auto staff = fixtures::UserOf("u-staff", "");
  staff.kind = "staff";
  fake_.AddUser(staff);
  auto must_change = fixtures::UserOf("u-new", "apotheke-nord");
  must_change.must_change_password = true;
  fake_.AddUser(must_change);
  auto second = fixtures::UserOf("u-2fa", "apotheke-nord");
  second.code = "123456";
  fake_.AddUser(second);
  Service s = NewService();
  struct Case {
    const char* name;
    accounts::Credentials credentials;
    std::string want;
  };
  const Case cases[] = {
      {"staff account", CredentialsOf(staff), "authz.forbidden"},
      {"password change first", CredentialsOf(must_change), "auth.password_change_required"},
      {"wrong password",
       {"anna@example.org", ossl::SecretBytes("nope"), {}},
       "auth.invalid_credentials"},
      {"second factor missing",
       {second.email, ossl::SecretBytes(second.password), {}},
       "auth.second_factor_required"},
      {"second factor wrong",
       {second.email, ossl::SecretBytes(second.password), ossl::SecretBytes("000000")},
       "auth.second_factor_invalid"},
      {"second factor right", CredentialsOf(second), "<success>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf(s.SignIn(ctx_, c.credentials)), c.want);
  }
}

TEST_F(ServiceTest, ValidationRefusalIsBadCredentialsInSignInButKeptInProfileChange) {
  CompleteFor(nord_);
  Service s = NewService();
  fake_.server().Script(std::string(accounts::kLoginPath),
                        Scripted::Error(422, "validation.failed"));
  EXPECT_EQ(CodeOf(s.SignIn(ctx_, CredentialsOf(fixtures::Anna()))), "auth.invalid_credentials");

  auto signed_in = s.SignIn(ctx_, CredentialsOf(fixtures::Anna()));
  ASSERT_TRUE(signed_in) << signed_in.error().Message();
  fake_.server().Script(std::string(accounts::kProfilePath),
                        Scripted::Error(422, "validation.failed"));
  EXPECT_EQ(CodeOf(s.ChangeProfile(ctx_, signed_in->profile_credential, "")), "validation.failed");
  fake_.server().Script(std::string(accounts::kProfilePath), Scripted::Error(409, "odd.code"));
  EXPECT_EQ(CodeOf(s.ChangeProfile(ctx_, signed_in->profile_credential, "x")),
            "internal.unavailable");
  auto changed = s.ChangeProfile(ctx_, signed_in->profile_credential, "Anna B.");
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_EQ(changed->display_name, "Anna B.");
  EXPECT_EQ(fake_.DisplayName("u-anna"), "Anna B.");
}

TEST_F(ServiceTest, AccountOperationsReachTheService) {
  CompleteFor(nord_);
  auto inactive = fixtures::UserOf("u-old", "apotheke-nord");
  inactive.active = false;
  fake_.AddUser(inactive);
  fake_.SetDirectory("apotheke-nord", {{"u-anna", "anna", "Anna Beispiel", "admin", true}});
  Service s = NewService();

  auto identity = s.Reauthenticate(
      ctx_, {"apotheke-nord", "u-anna", ossl::SecretBytes(fixtures::Anna().password)});
  ASSERT_TRUE(identity) << identity.error().Message();
  EXPECT_EQ(identity->username, "anna");
  EXPECT_EQ(CodeOf(s.Reauthenticate(ctx_, {"apotheke-nord", "u-anna", ossl::SecretBytes("nope")})),
            "auth.invalid_credentials");
  EXPECT_EQ(CodeOf(s.Reauthenticate(
                ctx_, {"apotheke-nord", "u-old", ossl::SecretBytes(inactive.password)})),
            "account.suspended");

  auto directory = s.Directory(ctx_, nord_, "u-anna");
  ASSERT_TRUE(directory) << directory.error().Message();
  ASSERT_EQ(directory->size(), 1u);
  EXPECT_EQ((*directory)[0].display_name, "Anna Beispiel");

  EXPECT_TRUE(s.ChangePassword(
      ctx_, {"apotheke-nord", "u-anna", ossl::SecretBytes(fixtures::Anna().password),
             ossl::SecretBytes("a new password")}));
  EXPECT_EQ(CodeOf(s.ChangePassword(ctx_, {"apotheke-nord", "u-anna", ossl::SecretBytes("wrong"),
                                           ossl::SecretBytes("x")})),
            "auth.invalid_credentials");
  fake_.server().Script(std::string(accounts::kLoginPath), Scripted::Html(502));
  fake_.server().Script(std::string(accounts::kLoginPath), Scripted::Html(502));
  fake_.server().Script(std::string(accounts::kLoginPath), Scripted::Html(502));
  EXPECT_EQ(CodeOf(s.SignIn(ctx_, {"anna@example.org", ossl::SecretBytes("a new password"), {}})),
            "accountservice.unreachable");
  EXPECT_EQ(factory_calls_, 1);
}

TEST_F(ServiceTest, FailedClientBuildIsTriedAgain) {
  CompleteFor(nord_);
  Service s = NewService();
  fail_next_ = 1;
  EXPECT_EQ(CodeOf(s.SignIn(ctx_, CredentialsOf(fixtures::Anna()))), "internal.error");
  EXPECT_TRUE(s.SignIn(ctx_, CredentialsOf(fixtures::Anna())));
  EXPECT_TRUE(s.SignIn(ctx_, CredentialsOf(fixtures::Anna())));
  EXPECT_EQ(factory_calls_, 2);
}

TEST_F(ServiceTest, ConcurrentFirstCallsBuildOneClient) {
  CompleteFor(nord_);
  std::shared_ptr<Service> s = New(*repo_, Factory());
  std::vector<std::thread> threads;
  std::atomic<int> signed_in{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      if (s->SignIn(ctx_, CredentialsOf(fixtures::Anna()))) ++signed_in;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(signed_in, 6);
  EXPECT_EQ(factory_calls_, 1);
}

TEST_F(ServiceTest, MissingFactoryOrUnreadableRecord) {
  CompleteFor(nord_);
  Service without_factory(*repo_, nullptr);
  EXPECT_EQ(CodeOf(without_factory.SignIn(ctx_, CredentialsOf(fixtures::Anna()))),
            "internal.unavailable");
  EXPECT_EQ(CodeOf(without_factory.Probe(ctx_, Link(), CredentialsOf(fixtures::Anna()))),
            "internal.unavailable");

  // A record that cannot be read is never taken for a demonstration.
  auto put = st_->Documents().Put(
      ctx_, tenant::Platform(), store::ParseCollection("settings").value(),
      store::PutRequest{.id = "setup", .payload = "{", .expected_version = store::kAnyVersion});
  ASSERT_TRUE(put) << put.error().Message();
  Service s = NewService();
  EXPECT_EQ(CodeOf(s.SignIn(ctx_, {std::string(setup::kDemoEmail), ossl::SecretBytes("x"), {}})),
            "internal.error");
  EXPECT_EQ(CodeOf(s.Directory(ctx_, tenant::Demo(), "demo-user")), "internal.error");
}

TEST(ResultScopeTest, DemonstrationScopeOnlyForDemonstrationResults) {
  Result real;
  real.account.pharmacy_id = "demo";
  auto reserved = real.Scope();
  ASSERT_FALSE(reserved);
  EXPECT_TRUE(errs::Is(reserved.error(), tenant::kErrReservedIdentifier));

  Result demo = DemoResult();
  demo.account.pharmacy_id = "apotheke-nord";
  auto foreign = demo.Scope();
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().Message(),
            "signin: a demonstration result named \"apotheke-nord\" instead of the "
            "demonstration scope");
}

}  // namespace
}  // namespace kalvento::signin
