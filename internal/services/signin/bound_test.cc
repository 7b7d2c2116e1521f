/*
 * Drives a service bound to apotheke-nord, and VerifyCandidate, against a fake account server.
 * Users added to the fake get its ordinary answers; where an answer must contradict itself or
 * carry an odd name, the test scripts the response body instead. Refusals are told apart by their
 * error code, and the fake's request list shows whether a refused call got as far as the server.
 */
#include "internal/services/signin/bound.h"

#include <gtest/gtest.h>

#include "internal/platform/jsonx/value.h"
#include "internal/services/accounts/accountstest/fake_server.h"
#include "internal/services/signin/signin_test_support.h"

namespace kalvento::signin {
namespace {

using accounts::accountstest::FakeUser;
using accounts::accountstest::Scripted;
using fixtures::CodeOf;
using fixtures::CredentialsOf;

// A login answer as the fake gives it, with the pharmacy name and the
// profile credential's user chosen by the test.
std::string LoginAnswer(const FakeUser& user, const std::string& pharmacy_name,
                        const std::string& profile_token) {
  using V = jsonx::Value;
  // The principal is taken from the given user, while the pharmacy name and the profile credential
  // are passed in separately. That lets a test build an answer whose parts disagree, which the
  // fake's ordinary login does not supply here.
  V principal = V::MakeObject();
  principal.Add("kind", V::String(user.kind));
  principal.Add("id", V::String(user.id));
  principal.Add("pharmacyId", V::String(user.pharmacy_id));
  principal.Add("role", V::String(user.role));
  V second = V::MakeObject();
  // Second factor and forced password change are both off, so neither stands between the login and
  // the checks under test.
  second.Add("required", V::Bool(false));
  second.Add("enrolled", V::Bool(false));
  V profile = V::MakeObject();
  profile.Add("displayName", V::String(user.display_name));
  profile.Add("avatarUrl", V::String(""));
  profile.Add("role", V::String(user.role));
  V pharmacy = V::MakeObject();
  pharmacy.Add("name", V::String(pharmacy_name));
  V answer = V::MakeObject();
  answer.Add("principal", principal);
  answer.Add("username", V::String(user.username));
  answer.Add("mustChangePassword", V::Bool(false));
  answer.Add("secondFactor", second);
  answer.Add("sessionVersion", V::Int(3));
  answer.Add("profile", profile);
  answer.Add("pharmacy", pharmacy);
  answer.Add("profileCredential", V::String(profile_token));
  answer.Add("syncCredential", V::String("KVT1.sync"));
  return jsonx::Encode(answer).value();
}

class BoundTest : public fixtures::SignInTest {
 protected:
  Bound NewNord() { return NewBound(NewClient(), nord_).value(); }
  void ScriptLogin(const std::string& body) {
    fake_.server().Script(std::string(accounts::kLoginPath), Scripted::Json(200, body));
  }
};

TEST_F(BoundTest, NeedsAClientAndARealPharmacy) {
  const std::string want = "signin: a bound service requires a client and real pharmacy";
  struct Case {
    const char* name;
    ClientPtr client;
    tenant::ID tenant;
  };
  // Each row breaks one condition alone: the first three have a client but no real pharmacy, the
  // last a real pharmacy but no client.
  const Case cases[] = {
      {"demonstration", NewClient(), tenant::Demo()},
      {"platform", NewClient(), tenant::Platform()},
      {"empty tenant", NewClient(), tenant::ID()},
      {"no client", nullptr, nord_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bound = NewBound(c.client, c.tenant);
    ASSERT_FALSE(bound);
    // The full message is compared because NewBound fails with a plain error and not with a coded
    // fault.
    EXPECT_EQ(bound.error().Message(), want);
  }
  EXPECT_TRUE(NewBound(NewClient(), nord_));
}

TEST_F(BoundTest, SignInOnlyForTheBoundPharmacy) {
  // The foreign user exists on the server, so its password is accepted below and the refusal can
  // only come from the pharmacy comparison.
  fake_.AddUser(fixtures::UserOf("u-sued", "apotheke-sued"));
  Bound bound = NewNord();
  auto own = bound.SignIn(ctx_, CredentialsOf(fixtures::Anna()));
  ASSERT_TRUE(own) << own.error().Message();
  EXPECT_FALSE(own->demo);
  EXPECT_EQ(own->Scope().value(), nord_);
  EXPECT_EQ(CodeOf(bound.SignIn(ctx_, CredentialsOf(fixtures::UserOf("u-sued", "apotheke-sued")))),
            "authz.forbidden");
  // With a wrong password there is no account to compare, so the service's own code comes through
  // in place of authz.forbidden.
  EXPECT_EQ(CodeOf(bound.SignIn(ctx_, {"anna@example.org", ossl::SecretBytes("nope"), {}})),
            "auth.invalid_credentials");
  // A profile credential of another user of the same pharmacy.
  const FakeUser other = fixtures::UserOf("u-other", "apotheke-nord");
  // Account and credential both belong to apotheke-nord and only the user differs, which leads
  // past the pharmacy checks to the comparison of user ids in VerifiedProfile.
  ScriptLogin(LoginAnswer(fixtures::Anna(), "Nord", fake_.IssueProfileToken(other)));
  EXPECT_EQ(CodeOf(bound.SignIn(ctx_, CredentialsOf(fixtures::Anna()))), "authz.forbidden");
  EXPECT_EQ(CodeOf(bound.Probe(ctx_, Link(), CredentialsOf(fixtures::Anna()))), "authz.forbidden");
}

TEST_F(BoundTest, ReauthenticateIsConfinedAndNeedsAnActiveAccount) {
  // The account is in the bound pharmacy, so nothing but its inactive flag can make the
  // re-authentication fail.
  auto inactive = fixtures::UserOf("u-old", "apotheke-nord");
  inactive.active = false;
  fake_.AddUser(inactive);
  Bound bound = NewNord();
  const std::string password = fixtures::Anna().password;
  EXPECT_EQ(
      CodeOf(bound.Reauthenticate(ctx_, {"apotheke-sued", "u-anna", ossl::SecretBytes(password)})),
      "authz.forbidden");
  // The foreign pharmacy was refused locally: no request, and so no password, reached the server.
  EXPECT_TRUE(fake_.server().Requests(accounts::kReauthenticatePath).empty());

  auto ok = bound.Reauthenticate(ctx_, {"apotheke-nord", "u-anna", ossl::SecretBytes(password)});
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->user_id, "u-anna");
  // Identity and password match here, so the call gets as far as RequireActive, which gives its
  // own code.
  EXPECT_EQ(CodeOf(bound.Reauthenticate(
                ctx_, {"apotheke-nord", "u-old", ossl::SecretBytes(inactive.password)})),
            "account.suspended");

  // The scripted answer is a success for an active user of the right pharmacy with another id,
  // u-else instead of u-anna. It shows that the answer is checked as well as the request.
  fake_.server().Script(
      std::string(accounts::kReauthenticatePath),
      Scripted::Json(200, R"({"principal":{"kind":"pharmacyUser","id":"u-else",)"
                          R"("pharmacyId":"apotheke-nord","role":"admin"},"username":"else",)"
                          R"("displayName":"Else","active":true})"));
  EXPECT_EQ(
      CodeOf(bound.Reauthenticate(ctx_, {"apotheke-nord", "u-anna", ossl::SecretBytes(password)})),
      "authz.forbidden");
}

TEST_F(BoundTest, DirectoryPasswordAndProfileStayInThePharmacy) {
  fake_.SetDirectory("apotheke-nord", {{"u-anna", "anna", "Anna Beispiel", "admin", true}});
  fake_.AddUser(fixtures::UserOf("u-sued", "apotheke-sued"));
  Bound bound = NewNord();
  // The user id is one of the bound pharmacy; the tenant argument alone causes the refusal.
  EXPECT_EQ(CodeOf(bound.Directory(ctx_, tenant::MustParse("apotheke-sued"), "u-anna")),
            "authz.forbidden");
  EXPECT_EQ(bound.Directory(ctx_, nord_, "u-anna").value().size(), 1u);

  // The made-up passwords do not matter, as the pharmacy is compared before the client is called.
  EXPECT_EQ(CodeOf(bound.ChangePassword(
                ctx_, {"apotheke-sued", "u-sued", ossl::SecretBytes("x"), ossl::SecretBytes("y")})),
            "authz.forbidden");
  EXPECT_TRUE(bound.ChangePassword(
      ctx_, {"apotheke-nord", "u-anna", ossl::SecretBytes(fixtures::Anna().password),
             ossl::SecretBytes("new password")}));

  auto own = profileauth::New(fake_.IssueProfileToken(fixtures::Anna()));
  // The fake issues both tokens in the same way, so they differ in the user and pharmacy they
  // stand for.
  auto foreign =
      profileauth::New(fake_.IssueProfileToken(fixtures::UserOf("u-sued", "apotheke-sued")));
  EXPECT_EQ(CodeOf(bound.ChangeProfile(ctx_, foreign, "Sued")), "authz.forbidden");
  // Must be looked at before the permitted change below, which does send a request to this path.
  EXPECT_TRUE(fake_.server().Requests(accounts::kProfilePath).empty());
  auto changed = bound.ChangeProfile(ctx_, own, "Anna N.");
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_EQ(changed->display_name, "Anna N.");
}

TEST_F(BoundTest, VerifyCandidateNamesPharmacyAndUser) {
  auto candidate = VerifyCandidate(ctx_, NewClient(), CredentialsOf(fixtures::Anna()));
  ASSERT_TRUE(candidate) << candidate.error().Message();
  EXPECT_EQ(candidate->tenant, nord_);
  // The fake derives this name from the pharmacy id; the scripted answers below replace it to try
  // out blanks.
  EXPECT_EQ(candidate->pharmacy_name, "Apotheke apotheke-nord");
  EXPECT_EQ(candidate->user_id, "u-anna");

  const FakeUser anna = fixtures::Anna();
  // Blanks around a name survive, since VerifyCandidate trims only to see whether anything is
  // left.
  ScriptLogin(LoginAnswer(anna, "  Nord  ", fake_.IssueProfileToken(anna)));
  EXPECT_EQ(VerifyCandidate(ctx_, NewClient(), CredentialsOf(anna)).value().pharmacy_name,
            "  Nord  ");
  // A space, a tab and a space trim to nothing, so the answer counts as invalid although account
  // and credential are in order.
  ScriptLogin(LoginAnswer(anna, " \t ", fake_.IssueProfileToken(anna)));
  EXPECT_EQ(CodeOf(VerifyCandidate(ctx_, NewClient(), CredentialsOf(anna))),
            "accountservice.response_invalid");

  // The login itself is valid, but the demonstration tenant is not a real pharmacy and so cannot
  // be paired.
  const FakeUser demo = fixtures::UserOf("u-demo", "demo");
  fake_.AddUser(demo);
  EXPECT_EQ(CodeOf(VerifyCandidate(ctx_, NewClient(), CredentialsOf(demo))), "authz.forbidden");
  auto staff = fixtures::UserOf("u-staff", "");
  staff.kind = "staff";
  fake_.AddUser(staff);
  EXPECT_EQ(CodeOf(VerifyCandidate(ctx_, NewClient(), CredentialsOf(staff))), "authz.forbidden");
  // A missing client is reported as unavailable before the credentials are used.
  EXPECT_EQ(CodeOf(VerifyCandidate(ctx_, nullptr, CredentialsOf(anna))), "internal.unavailable");
}

}  // namespace
}  // namespace kalvento::signin
