// The intake approval over TLS with the real release authority: the
// re-authentication through the sign-in service against the fake account
// service, the approvals throttle per client address, and drawn approvals
// of the signed-in account.

#include <string>
#include <vector>

#include "app/wiring/release_parts.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/httpapi/order_routes_test_support.h"

namespace kalvento::httpapi::releases {
namespace {

using fixtures::CodeIn;
using ::testing::HasSubstr;
using ::testing::Not;

// The authority under test is built over the fixture's own sign-in service and session store, and
// its throttle runs on the fixture's clock. Time therefore does not pass between requests by
// itself, and the tests can expect an exact waiting time.
class ApiOrdersApprovalTest : public ApiOrdersTest {
 protected:
  void SetUp() override {
    ApiOrdersTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // looked for here before the members it prepares are used.
    if (IsSkipped() || HasFatalFailure()) return;
    CompleteFor(nord_);
    // Approve names the client address in X-Forwarded-For, and the tests that use two addresses
    // need that header to be believed.
    f_.options.trust_proxy = true;
    Authorise(*kalvento::auth::NewThrottle(kalvento::auth::Kind::kPassword,
                                           {kalvento::auth::WithThrottleClock(f_.clock.Func())}));
    f_.options.orders.approve = intake_.get();
    // Drops the session the base fixture may have left, so that the requests run as the account
    // that signs in on the next line.
    cookie_.clear();
    ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
  }

  void Authorise(kalvento::auth::Throttle approvals) {
    // The throttle is moved into the authority, so failures are counted there and each test starts
    // with none.
    auto authority = app::wiring::ReleaseAuthorityOver(service_, sessions_, std::move(approvals));
    ASSERT_TRUE(authority) << authority.error().Message();
    f_.options.orders.release = std::move(*authority);
  }

  // Posts an approval. The default address and order let repeated calls add up against one client;
  // a test passes another address to get a separate count, or "A-2" to get an order that is not
  // yet approved.
  fixtures::Served Approve(std::string body, std::string address = "10.0.0.1",
                           std::string order = "A-1") {
    return Call("POST", "/api/v1/orders/" + order + "/approval", std::move(body),
                {{"X-Forwarded-For", std::move(address)}});
  }

  // One JSON member without braces or comma, so a caller puts {"method":"drawn", before it and }
  // after it.
  static std::string Drawing() {
    return R"("signatureImage":")" + domain::signatures::fixtures::Canonical().image + "\"";
  }

  // The options receive only the raw pointer, so the fixture has to own the intake while requests
  // may reach it.
  std::shared_ptr<FakeIntake> intake_ = std::make_shared<FakeIntake>();
};

TEST_F(ApiOrdersApprovalTest, AMalformedProofIsRefusedBeforeAnybodyIsAsked) {
  struct Case {
    std::string body;
    // Parts of the answer that join a field's name to its code, so a right code on the wrong field
    // does not pass.
    std::vector<std::string> faults;
  };
  // Method names are compared with their case, so "Internal" is refused. Without a method a
  // password is expected, and a blank one is answered as required; under "drawn" the same blank
  // password is malformed and the picture is what is required. A null method is no fault of its
  // own.
  const Case cases[] = {
      {R"({"method":"qes","password":"x"})", {R"("method","code":"validation.malformed")"}},
      {R"({"method":"","password":"x"})", {R"("method","code":"validation.malformed")"}},
      {R"({"method":"Internal","password":"x"})", {R"("method","code":"validation.malformed")"}},
      {R"({"method":"drawn","password":" "})",
       {R"("password","code":"validation.malformed")",
        R"("signatureImage","code":"validation.required")"}},
      {R"({"password":" "})", {R"("password","code":"validation.required")"}},
      {R"({"method":null,"password":"x","signatureImage":"abc"})",
       {R"("signatureImage","code":"validation.malformed")"}},
      {R"({"method":"drawn","signatureImage":"not a picture"})",
       {R"("signatureImage","code":"validation.malformed")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const fixtures::Served s = Approve(c.body);
    EXPECT_EQ(s.status, 422) << s.body;
    EXPECT_EQ(CodeIn(s.body), "validation.failed");
    for (const std::string& fault : c.faults) EXPECT_THAT(s.body, HasSubstr(fault));
    // "},{" would join two entries of the fault list, so its absence shows that the expected fault
    // is the only one.
    if (c.faults.size() == 1) {
      EXPECT_THAT(s.body, Not(HasSubstr("},{")));
    }
  }
  // Validation comes first: neither the account service nor the intake has seen any of the refused
  // bodies.
  EXPECT_TRUE(fake_.server().Requests(accounts::kReauthenticatePath).empty());
  EXPECT_EQ(intake_->Count(), 0u);
}

TEST_F(ApiOrdersApprovalTest, FiveWrongPasswordsBlockTheAddressAndNotTheOthers) {
  const std::string wrong = R"({"password":"wrong"})";
  // The account service's failure is the system's: not counted.
  // The client tries three times before it gives up.
  for (int i = 0; i < 3; ++i) {
    fake_.server().Script(std::string(accounts::kReauthenticatePath),
                          accounts::accountstest::Scripted::Html(502));
  }
  const fixtures::Served unreachable = Approve(wrong);
  EXPECT_EQ(unreachable.status, 503) << unreachable.body;
  EXPECT_EQ(CodeIn(unreachable.body), "accountservice.unreachable");
  // The fifth wrong password is still answered 401; the block shows from the sixth attempt on. The
  // 503 before the loop would have made this one short if it had counted.
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    const fixtures::Served s = Approve(wrong);
    EXPECT_EQ(s.status, 401) << s.body;
    EXPECT_EQ(CodeIn(s.body), "auth.invalid_credentials");
  }
  // Even the correct password is refused now, so the block is decided without regard to it. The
  // clock has not moved since the last failure, which is why the full 900 seconds remain, in
  // header and body alike.
  const fixtures::Served blocked = Approve(R"({"password":"correct horse battery staple"})");
  EXPECT_EQ(blocked.status, 429) << blocked.body;
  EXPECT_EQ(CodeIn(blocked.body), "auth.rate_limited");
  EXPECT_EQ(blocked.header.Get("Retry-After"), "900");
  EXPECT_THAT(blocked.body, HasSubstr(R"("retryAfterSeconds":900)"));

  // The same account and password pass from another address, so the block belongs to the address
  // and not to the account.
  const fixtures::Served other =
      Approve(R"({"method":"internal","password":"correct horse battery staple"})", "10.0.0.2");
  ASSERT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(other.body, R"({"method":"internal","required":true,"approved":true,)"
                        R"("signedBy":"Anna Beispiel","signedAt":"2023-11-14T22:13:20Z"})"
                        "\n");
  // Approving again answers the approval as it stands.
  EXPECT_EQ(Approve(R"({"password":"correct horse battery staple"})", "10.0.0.2").body, other.body);
}

TEST_F(ApiOrdersApprovalTest, ACorrectPasswordClearsEarlierFailures) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Approve(R"({"password":"wrong"})").status, 401);
  EXPECT_EQ(Approve(R"({"password":"correct horse battery staple"})").status, 200);
  // Order A-1 is approved by now, yet a wrong password still gives 401. The two loops make 4 + 4 =
  // 8 failures, over the limit of five, so the last approval passes only because the success
  // between them cleared the count.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Approve(R"({"password":"wrong"})").status, 401);
  EXPECT_EQ(Approve(R"({"password":"correct horse battery staple"})", "10.0.0.1", "A-2").status,
            200);
}

TEST_F(ApiOrdersApprovalTest, DrawnApprovalsNameTheSignedInAccountAndSkipTheThrottle) {
  // Without a drawn approval at the intake the pharmacist is identified
  // first, then refused.
  const fixtures::Served unsupported = Approve(R"({"method":"drawn",)" + Drawing() + "}");
  EXPECT_EQ(unsupported.status, 503) << unsupported.body;
  EXPECT_EQ(CodeIn(unsupported.body), "internal.unavailable");

  // Nor by an intake that could take one but was not named for it.
  Rebuild();
  // This intake is set as approve only. The answer stays 503 and its count stays 0 until it is
  // also set as approve_drawn below.
  auto drawn = std::make_shared<FakeDrawnIntake>();
  f_.options.orders.approve = drawn.get();
  EXPECT_EQ(Approve(R"({"method":"drawn",)" + Drawing() + "}").status, 503);
  EXPECT_EQ(drawn->Count(), 0u);

  Rebuild();
  f_.options.orders.approve_drawn = drawn.get();
  const fixtures::Served s = Approve(R"({"method":"drawn",)" + Drawing() + "}");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"({"method":"drawn","required":true,"approved":true,)"
                                R"("signedBy":"Anna Beispiel")"));
  // A drawn approval takes the signer from the session, so no password check goes out to the
  // account service.
  EXPECT_TRUE(fake_.server().Requests(accounts::kReauthenticatePath).empty());

  // A session that no account signed in for is nobody's signature.
  cookie_ = Token(authz::Role::kAdmin, nord_, "u-anna");
  // Six refusals are one more than the throttle allows for passwords, and the last is still 401
  // and not 429.
  for (int i = 0; i < 6; ++i) {
    const fixtures::Served refused =
        Approve(R"({"method":"drawn",)" + Drawing() + "}", "10.0.0.1", "A-2");
    EXPECT_EQ(refused.status, 401) << refused.body;
    EXPECT_EQ(CodeIn(refused.body), "accountservice.sign_in_required");
  }
  // The one approval is the accepted one on A-1; none of the six refusals reached the intake.
  EXPECT_EQ(drawn->Count(), 1u);
}

TEST_F(ApiOrdersApprovalTest, AFamilyWithoutAReauthenticatorServesDrawnReleasesOnly) {
  Rebuild();
  // Only the password path needs reauth: without it a password gives 503, while the drawn approval
  // below still succeeds through identify.
  f_.options.orders.release.reauth = nullptr;
  auto drawn = std::make_shared<FakeDrawnIntake>();
  f_.options.orders.approve = drawn.get();
  f_.options.orders.approve_drawn = drawn.get();
  const fixtures::Served password = Approve(R"({"password":"correct horse battery staple"})");
  EXPECT_EQ(password.status, 503);
  EXPECT_EQ(CodeIn(password.body), "internal.unavailable");
  EXPECT_EQ(Approve(R"({"method":"drawn",)" + Drawing() + "}").status, 200);
  Rebuild();
  f_.options.orders.release.identify = nullptr;
  EXPECT_EQ(CodeIn(Approve(R"({"password":"x"})").body), "internal.unavailable");
}

}  // namespace
}  // namespace kalvento::httpapi::releases
