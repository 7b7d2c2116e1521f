// The management service over the store as the application layers it, with
// a real administrator credential: what New requires, sign-in before and
// after set-up, and a password change ending the sessions issued before it.

#include "internal/services/server/servermanagement/service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/random.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::servermanagement {
namespace service_fixtures {

constexpr std::string_view kPassword = "Kräutergarten am Markt";
const clock::Instant kNow = clock::Instant{std::chrono::seconds(1772366400)};

template <class T>
std::string Outcome(const errs::Result<T>& r) {
  if (r) return "ok";
  auto fault = apperr::From(r.error());
  return fault ? std::string(fault->code().String()) : r.error().Message();
}

serveradmin::Entropy Random() {
  return [](std::size_t n) { return ossl::RandomBytes(n); };
}

std::shared_ptr<setup::PartnerVerification> Partner() {
  return std::make_shared<setup::PartnerVerification>(nullptr);
}

networkpairing::BoundTenantReader Unbound() {
  return [](const ctx::Context&) { return errs::Result<std::optional<tenant::ID>>(std::nullopt); };
}

class ServiceTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const clock::NowFunc now = [] { return kNow; };
    auto made = New(*st_, Random(), now, Partner(), Unbound());
    ASSERT_TRUE(made) << made.error().Message();
    service_ = std::move(*made);
    auto sessions = serveradmin::NewSessions(now, Random());
    ASSERT_TRUE(sessions) << sessions.error().Message();
    sessions_ = std::move(*sessions);
  }

  // The credential and the state record, as set-up leaves them.
  void CompleteSetUp() {
    serveradmin::Credentials credentials(st_.get(), Random());
    ASSERT_TRUE(credentials.Initialize(ctx_, kPassword));
    PutRaw(tenant::Platform(), *store::ParseCollection(kSettingsCollection), kManagementID,
           R"({"version":1,"demo":true,"language":"de","partner":{},"discovered":{},)"
           R"("completedAt":"2026-03-01T12:00:00Z"})");
  }

  std::shared_ptr<Service> service_;
  std::shared_ptr<serveradmin::Sessions> sessions_;
};

}  // namespace service_fixtures

namespace {

using service_fixtures::kPassword;
using service_fixtures::Outcome;
using service_fixtures::ServiceTest;

TEST_F(ServiceTest, NewRequiresEveryPart) {
  const clock::NowFunc now = [] { return service_fixtures::kNow; };
  const auto entropy = service_fixtures::Random();
  const auto partner = service_fixtures::Partner();
  const auto bound = service_fixtures::Unbound();
  EXPECT_EQ(Outcome(New(*st_, nullptr, now, partner, bound)), "internal.unavailable");
  EXPECT_EQ(Outcome(New(*st_, entropy, nullptr, partner, bound)), "internal.unavailable");
  EXPECT_EQ(Outcome(New(*st_, entropy, now, nullptr, bound)), "internal.unavailable");
  EXPECT_EQ(Outcome(New(*st_, entropy, now, partner, nullptr)), "internal.unavailable");
  EXPECT_NE(service_->Clients(), nullptr);
  EXPECT_EQ(service_->data_gate(), nullptr);
}

TEST_F(ServiceTest, SignsInOnlyAfterSetUp) {
  EXPECT_EQ(*service_->Required(ctx_), true);
  EXPECT_EQ(Outcome(service_->Load(ctx_)), "setup.incomplete");
  EXPECT_EQ(Outcome(service_->Login(ctx_, "admin", kPassword, sessions_.get())),
            "setup.incomplete");
  EXPECT_EQ(Outcome(service_->Authenticate(ctx_, "admin", kPassword)), "setup.incomplete");
  // Before set-up there is no credential to change.
  EXPECT_EQ(
      Outcome(service_->ChangePassword(ctx_, kPassword, "Neues Passwort 2026", sessions_.get())),
      "auth.invalid_credentials");

  CompleteSetUp();
  EXPECT_EQ(*service_->Required(ctx_), false);
  EXPECT_EQ(service_->Load(ctx_)->language, "de");
  EXPECT_EQ(Outcome(service_->Login(ctx_, "admin", "falsches Passwort", sessions_.get())),
            "auth.invalid_credentials");
  EXPECT_EQ(Outcome(service_->Login(ctx_, "Admin", kPassword, sessions_.get())),
            "auth.invalid_credentials");
  EXPECT_EQ(Outcome(service_->Login(ctx_, "admin", kPassword, nullptr)), "internal.unavailable");
  // The data gate is no part of signing in.
  auto token = service_->Login(ctx_, "admin", kPassword, sessions_.get());
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_TRUE(sessions_->Require(*token, auth::ActivityKind::kForeground));
}

TEST_F(ServiceTest, ChangingThePasswordEndsEarlierSessions) {
  CompleteSetUp();
  auto before = service_->Login(ctx_, "admin", kPassword, sessions_.get());
  ASSERT_TRUE(before) << before.error().Message();

  // Refused changes keep the sessions.
  EXPECT_EQ(Outcome(service_->ChangePassword(ctx_, "falsches Passwort", "Neues Passwort 2026",
                                             sessions_.get())),
            "auth.invalid_credentials");
  EXPECT_EQ(Outcome(service_->ChangePassword(ctx_, kPassword, "kurz", sessions_.get())),
            "validation.failed");
  EXPECT_EQ(Outcome(service_->ChangePassword(ctx_, kPassword, "Neues Passwort 2026", nullptr)),
            "internal.unavailable");
  EXPECT_TRUE(sessions_->Require(*before, auth::ActivityKind::kForeground));

  ASSERT_TRUE(service_->ChangePassword(ctx_, kPassword, "Neues Passwort 2026", sessions_.get()));
  EXPECT_EQ(Outcome(sessions_->Require(*before, auth::ActivityKind::kForeground)), "auth.required");
  EXPECT_EQ(Outcome(service_->Login(ctx_, "admin", kPassword, sessions_.get())),
            "auth.invalid_credentials");
  auto after = service_->Login(ctx_, "admin", "Neues Passwort 2026", sessions_.get());
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_TRUE(sessions_->Require(*after, auth::ActivityKind::kForeground));
}

}  // namespace
}  // namespace kalvento::servermanagement
