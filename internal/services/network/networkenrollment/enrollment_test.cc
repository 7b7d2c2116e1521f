// The enrollment over the store as the application layers it, with the
// account service's answers either from the fake service over HTTPS or from
// a fixed sign-in result: what is refused before the account service is
// asked, which accounts may pair for which pharmacy, what a refusal leaves in
// the store, the repetition of a success, the instance claim and the
// credential read back for AccountsFor.

#include "internal/services/network/networkenrollment/enrollment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/accounts/accounts_test_support.h"
#include "internal/services/accounts/accountstest/account_service.h"
#include "internal/services/accounts/client.h"
#include "internal/services/network/networkpairing/networkpairing_test_support.h"
#include "internal/services/signin/bound.h"
#include "internal/services/signin/service.h"
#include "internal/services/signin/source_test_support.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::networkenrollment {
namespace enrollment_fixtures {

using networkpairing::Device;

const clock::Instant kStart = clock::Instant{std::chrono::seconds(1772366400)};
const std::string kInstanceSecret(32, '\x5C');

std::string CodeOf(const errs::Error& err) {
  auto fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : err.Message();
}

using accounts::fixtures::Staff;

// Answers SignIn with a fixed result; the rest is never called.
class FixedSignIn final : public signin::fixtures::UnusedSource {
 public:
  explicit FixedSignIn(signin::Result result) : result_(std::move(result)) {}
  errs::Result<signin::Result> SignIn(const ctx::Context&, const accounts::Credentials&) override {
    return result_;
  }

 private:
  signin::Result result_;
};

signin::Result AccountOf(std::string user_id, std::string pharmacy) {
  signin::Result r;
  r.account.kind = "pharmacyUser";
  r.account.user_id = std::move(user_id);
  r.account.pharmacy_id = std::move(pharmacy);
  r.session_version = 1;
  return r;
}

class EnrollmentTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fake_.AddUser(Staff("u-anna", "apotheke-nord"));
    fake_.AddUser(Staff("u-bert", "apotheke-sued"));
    auto registry = networkpairing::Registry::New(
        st_.get(), [this] { return now_.load(); }, networkpairing::fixtures::CountingEntropy());
    ASSERT_TRUE(registry);
    registry_ = std::move(*registry);
    service_ = Build(Commit{});
  }

  // The account-service client acting for the workstation, over the fake
  // service, bound to the tenant; or the fixed result when one is set.
  Factory MakeFactory() {
    return [this](const tenant::ID& tenant, const Device& device,
                  accounts::Secret secret) -> errs::Result<AccountsPtr> {
      ++factory_calls_;
      if (fixed_) return std::make_shared<FixedSignIn>(*fixed_);
      accounts::Config config;
      config.base_url = fake_.Origin() + "/";
      config.instance_id = device.instance_id;
      config.secret = std::move(secret);
      config.hostname = device.name;
      config.keys = fake_.Keys();
      config.http = fake_.server().HTTPClient();
      KV_ASSIGN_OR_RETURN(accounts::Client client, accounts::Client::New(std::move(config)));
      KV_ASSIGN_OR_RETURN(
          signin::Bound bound,
          signin::NewBound(std::make_shared<const accounts::Client>(std::move(client)), tenant));
      return std::make_shared<signin::Bound>(std::move(bound));
    };
  }

  std::shared_ptr<Service> Build(Commit commit) {
    auto built =
        commit ? NewWithCommit(
                     *st_, [this] { return now_.load(); },
                     networkpairing::fixtures::CountingEntropy(), MakeFactory(), std::move(commit))
               : New(
                     *st_, [this] { return now_.load(); },
                     networkpairing::fixtures::CountingEntropy(), MakeFactory());
    EXPECT_TRUE(built);
    return built ? std::move(*built) : nullptr;
  }

  // A request for an approved pairing of the device in the tenant.
  Request Approved(const tenant::ID& tenant, Device device, const std::string& user = "u-anna") {
    auto challenge = registry_->Issue(ctx_, tenant);
    EXPECT_TRUE(challenge) << challenge.error().Message();
    Request r;
    if (challenge) {
      r.challenge_id = challenge->id;
      r.code = challenge->code;
    }
    r.bearer = networkpairing::fixtures::Secret(static_cast<char>('a' + bearers_++));
    r.device = std::move(device);
    r.secret = accounts::Secret::FromBytes(kInstanceSecret);
    r.user = {user + "@example.org", ossl::SecretBytes("correct horse battery staple"), {}};
    return r;
  }

  store::Collection Pairing() const { return *store::ParseCollection(networkpairing::kCollection); }
  // The record's payload and version, or the failure's text.
  std::string Raw(const tenant::ID& tenant, const std::string& key) {
    auto got = st_->Documents().Get(ctx_, tenant, Pairing(), key);
    return got ? std::to_string(got->version) + " " + got->payload
               : "<" + got.error().Message() + ">";
  }
  std::size_t Count(const tenant::ID& tenant) {
    auto page = st_->Documents().List(ctx_, tenant, Pairing(), {});
    EXPECT_TRUE(page);
    return page ? page->records.size() : 0;
  }

  accounts::accountstest::AccountService fake_{{.instance_id = "inst-1"}};
  const tenant::ID nord_ = *tenant::Parse("apotheke-nord");
  const tenant::ID sued_ = *tenant::Parse("apotheke-sued");
  const Device kasse_{.id = "kasse-1", .instance_id = "inst-1", .name = "Kasse 1"};
  std::atomic<clock::Instant> now_{kStart};
  std::unique_ptr<networkpairing::Registry> registry_;
  std::shared_ptr<Service> service_;
  std::optional<signin::Result> fixed_;
  int factory_calls_ = 0;
  int bearers_ = 0;
};

}  // namespace enrollment_fixtures

namespace {

using enrollment_fixtures::AccountOf;
using enrollment_fixtures::CodeOf;
using enrollment_fixtures::EnrollmentTest;
using networkpairing::Device;

TEST(EnrollmentRequest, PrintsOnlyTheRedactionMarker) {
  Request r;
  r.code = "the-code";
  r.bearer = "the-bearer";
  r.user.email = "anna@example.org";
  std::ostringstream os;
  os << r;
  EXPECT_EQ(os.str(), "networkenrollment.Request(redacted)");
  EXPECT_EQ(r.String(), "networkenrollment.Request(redacted)");
  EXPECT_EQ(r.DebugString(), "networkenrollment.Request(redacted)");
  jsonx::Writer w;
  JsonWrite(w, r);
  auto text = std::move(w).Finish();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "\"networkenrollment.Request(redacted)\"");
}

TEST(EnrollmentAccountFailure, KeepsAFaultsCodeAndParametersButNotItsCause) {
  const errs::Error inner = errs::New("secret detail of the account service");
  const errs::Error refused =
      apperr::Forbidden("authz.forbidden")
          .WithParams(apperr::MustParams({{"reason", std::string("staff")}}))
          .Wrap(inner);
  const errs::Error mapped = AccountFailure(refused);
  auto fault = apperr::From(mapped);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->code().String(), "authz.forbidden");
  EXPECT_EQ(fault->params(), apperr::MustParams({{"reason", std::string("staff")}}));
  EXPECT_FALSE(errs::Is(mapped, inner));
  EXPECT_FALSE(fault->cause());

  const errs::Error late = AccountFailure(errs::Join({refused, ctx::kDeadlineExceeded}));
  EXPECT_EQ(CodeOf(late), "authz.forbidden");
  EXPECT_TRUE(errs::Is(late, ctx::kDeadlineExceeded));
  EXPECT_FALSE(errs::Is(late, inner));

  const errs::Error plain = AccountFailure(errs::New("connection reset"));
  EXPECT_TRUE(errs::Is(plain, kErrCredentialsUnavailable));
  EXPECT_FALSE(apperr::From(plain));
}

TEST_F(EnrollmentTest, IsNotBuiltWithoutItsParts) {
  const networkpairing::Clock clock = [] { return enrollment_fixtures::kStart; };
  const auto entropy = networkpairing::fixtures::CountingEntropy();
  auto no_factory = New(*st_, clock, entropy, Factory{});
  ASSERT_FALSE(no_factory);
  EXPECT_TRUE(errs::Is(no_factory.error(), kErrCredentialsUnavailable));
}

TEST_F(EnrollmentTest, RefusesBadArgumentsBeforeTheAccountService) {
  Request platform = Approved(nord_, kasse_);
  auto refused = service_->Redeem(ctx_, tenant::Platform(), platform);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), networkpairing::kErrInvalidInput));

  Request short_secret = Approved(nord_, kasse_);
  short_secret.secret = accounts::Secret::FromBytes(std::string(31, '\x5C'));
  refused = service_->Redeem(ctx_, nord_, short_secret);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), networkpairing::kErrInvalidInput));

  auto [ended, cancel] = ctx::WithCancel(ctx_);
  cancel();
  refused = service_->Redeem(ended, nord_, Approved(nord_, kasse_));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), networkpairing::kErrInvalidInput));
  EXPECT_TRUE(errs::Is(refused.error(), ctx::kCanceled));

  EXPECT_EQ(factory_calls_, 0);
  EXPECT_TRUE(fake_.server().Requests().empty());
}

TEST_F(EnrollmentTest, EnrolsOverTheAccountServiceAndRepeatsHarmlessly) {
  std::string committed_user;
  int commits = 0;
  service_ = Build([&](const ctx::Context&, store::Store&, const tenant::ID& tenant,
                       std::string_view user_id, const Device& device) -> errs::Result<void> {
    ++commits;
    committed_user = tenant.String() + "/" + std::string(user_id) + "/" + device.id;
    return {};
  });
  const Request request = Approved(nord_, kasse_);
  auto enrolled = service_->Redeem(ctx_, nord_, request);
  ASSERT_TRUE(enrolled) << enrolled.error().Message();
  EXPECT_EQ(enrolled->id, "kasse-1");
  EXPECT_EQ(enrolled->enrollment_generation, request.challenge_id);
  EXPECT_EQ(enrolled->paired_at, enrollment_fixtures::kStart);
  EXPECT_EQ(committed_user, "apotheke-nord/u-anna/kasse-1");

  const std::string claim = Raw(nord_, "instance:inst-1");
  EXPECT_EQ(claim, R"(1 {"schema":1,"deviceId":"kasse-1","instanceId":"inst-1"})");
  const std::string credential_key = "credential:kasse-1:" + request.challenge_id;
  const std::string credential = Raw(nord_, credential_key);
  EXPECT_NE(
      credential.find("\"secret\":\"" +
                      encoding::kRawURLBase64.Encode(enrollment_fixtures::kInstanceSecret) + "\""),
      std::string::npos)
      << credential;
  const std::size_t records = Count(nord_);

  now_ = enrollment_fixtures::kStart + std::chrono::seconds(30);
  auto again = service_->Redeem(ctx_, nord_, request);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, *enrolled);
  EXPECT_EQ(commits, 2);
  EXPECT_EQ(Raw(nord_, "instance:inst-1"), claim);
  EXPECT_EQ(Raw(nord_, credential_key), credential);
  EXPECT_EQ(Count(nord_), records);

  // The client acting for the device afterwards signs in at the service as
  // that workstation.
  auto client = service_->AccountsFor(ctx_, nord_, *enrolled);
  ASSERT_TRUE(client) << client.error().Message();
  auto signed_in = (*client)->SignIn(ctx_, request.user);
  ASSERT_TRUE(signed_in) << signed_in.error().Message();
  EXPECT_EQ(signed_in->account.user_id, "u-anna");

  // The same enrolment with another installation secret.
  fixed_ = AccountOf("u-anna", "apotheke-nord");
  Request other = request;
  other.secret = accounts::Secret::FromBytes(std::string(32, 'z'));
  auto differing = service_->Redeem(ctx_, nord_, other);
  ASSERT_FALSE(differing);
  EXPECT_TRUE(errs::Is(differing.error(), kErrCredentialsUnavailable));
  EXPECT_EQ(Raw(nord_, credential_key), credential);
}

TEST_F(EnrollmentTest, RefusedSignInsWriteNothing) {
  struct Case {
    std::string name;
    tenant::ID tenant;
    std::optional<signin::Result> result;  // none: the fake service
    std::string user;
    bool denied;        // the pairing-denied error, else a fault
    std::string fault;  // the fault's code
  };
  signin::Result demo_for_pharmacy = signin::DemoResult();
  const std::vector<Case> cases = {
      {"account of another pharmacy", sued_, AccountOf("u-anna", "apotheke-nord"), "", true, ""},
      {"demonstration result for a pharmacy", nord_, demo_for_pharmacy, "", true, ""},
      {"normal result for the demonstration", tenant::Demo(), AccountOf("u-x", "demo"), "", true,
       ""},
      {"bound client refuses another pharmacy", sued_, std::nullopt, "u-anna", false,
       "authz.forbidden"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fixed_ = tc.result;
    const Request request = Approved(tc.tenant, kasse_, tc.user.empty() ? "u-anna" : tc.user);
    const std::size_t before = Count(tc.tenant);
    auto refused = service_->Redeem(ctx_, tc.tenant, request);
    ASSERT_FALSE(refused);
    if (tc.denied) {
      EXPECT_TRUE(errs::Is(refused.error(), networkpairing::kErrPairingDenied))
          << refused.error().Message();
    } else {
      EXPECT_EQ(CodeOf(refused.error()), tc.fault);
    }
    EXPECT_EQ(Count(tc.tenant), before);
    EXPECT_EQ(Raw(tc.tenant, "instance:inst-1").front(), '<');
  }
}

TEST_F(EnrollmentTest, WrongCodeIsDeniedAndItsAttemptKept) {
  Request request = Approved(nord_, kasse_);
  request.code = networkpairing::fixtures::Secret('w');
  auto refused = service_->Redeem(ctx_, nord_, request);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), networkpairing::kErrPairingDenied));
  EXPECT_NE(Raw(nord_, "challenge:" + request.challenge_id).find("\"attempts\":1"),
            std::string::npos);
  EXPECT_EQ(Raw(nord_, "instance:inst-1").front(), '<');
}

TEST_F(EnrollmentTest, CommitHookFailureRollsEverythingBack) {
  service_ = Build([](const ctx::Context&, store::Store&, const tenant::ID&, std::string_view,
                      const Device&) -> errs::Result<void> {
    return errs::Fail(apperr::New("internal.unavailable"));
  });
  const Request request = Approved(nord_, kasse_);
  const std::size_t before = Count(nord_);
  auto refused = service_->Redeem(ctx_, nord_, request);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrCredentialsUnavailable));
  EXPECT_FALSE(apperr::From(refused.error()));
  EXPECT_EQ(Count(nord_), before);
  auto lookup = registry_->Lookup(ctx_, nord_, "kasse-1");
  ASSERT_FALSE(lookup);
  EXPECT_TRUE(errs::Is(lookup.error(), networkpairing::kErrPairingDenied));
}

TEST_F(EnrollmentTest, AnInstanceClaimOutlivesItsDevice) {
  auto first = service_->Redeem(ctx_, nord_, Approved(nord_, kasse_));
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(registry_->Revoke(ctx_, nord_, "kasse-1"));

  auto claimed = RequireUnclaimedInstance(ctx_, st_.get(), nord_, "inst-1");
  ASSERT_FALSE(claimed);
  EXPECT_TRUE(errs::Is(claimed.error(), networkpairing::kErrPairingDenied));
  EXPECT_TRUE(RequireUnclaimedInstance(ctx_, st_.get(), nord_, "inst-2"));
  EXPECT_TRUE(RequireUnclaimedInstance(ctx_, st_.get(), sued_, "inst-1"));
  auto platform = RequireUnclaimedInstance(ctx_, st_.get(), tenant::Platform(), "inst-1");
  ASSERT_FALSE(platform);
  EXPECT_TRUE(errs::Is(platform.error(), kErrCredentialsUnavailable));

  const Device second{.id = "kasse-2", .instance_id = "inst-1", .name = "Kasse 2"};
  auto refused = service_->Redeem(ctx_, nord_, Approved(nord_, second));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrCredentialsUnavailable));
  EXPECT_FALSE(registry_->Lookup(ctx_, nord_, "kasse-2"));
}

TEST_F(EnrollmentTest, AccountsForNeedsTheUnchangedDeviceAndASoundCredential) {
  const Request request = Approved(nord_, kasse_);
  auto enrolled = service_->Redeem(ctx_, nord_, request);
  ASSERT_TRUE(enrolled) << enrolled.error().Message();
  ASSERT_TRUE(service_->AccountsFor(ctx_, nord_, *enrolled));

  Device renamed = *enrolled;
  renamed.name = "Kasse 9";
  Device other_generation = *enrolled;
  other_generation.enrollment_generation = std::string(32, 'f');
  for (const Device& device : {renamed, other_generation}) {
    auto refused = service_->AccountsFor(ctx_, nord_, device);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(errs::Is(refused.error(), kErrCredentialsUnavailable));
  }
  auto platform = service_->AccountsFor(ctx_, tenant::Platform(), *enrolled);
  ASSERT_FALSE(platform);
  EXPECT_TRUE(errs::Is(platform.error(), kErrCredentialsUnavailable));

  const std::string key = "credential:kasse-1:" + request.challenge_id;
  const std::string stored = Raw(nord_, key).substr(2);
  const std::string padded =
      stored.substr(0, stored.size() - 1) + std::string(4097 - stored.size(), ' ') + "}";
  ASSERT_EQ(padded.size(), 4097u);
  const std::string extra = stored.substr(0, stored.size() - 1) + ",\"extra\":1}";
  for (const std::string& broken : {padded, extra}) {
    PutRaw(nord_, Pairing(), key, broken);
    auto refused = service_->AccountsFor(ctx_, nord_, *enrolled);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(errs::Is(refused.error(), kErrCredentialsUnavailable));
  }
  PutRaw(nord_, Pairing(), key, stored);
  ASSERT_TRUE(service_->AccountsFor(ctx_, nord_, *enrolled));

  ASSERT_TRUE(registry_->Revoke(ctx_, nord_, "kasse-1"));
  auto revoked = registry_->Lookup(ctx_, nord_, "kasse-1");
  ASSERT_TRUE(revoked);
  auto refused = service_->AccountsFor(ctx_, nord_, *revoked);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrCredentialsUnavailable));
}

}  // namespace
}  // namespace kalvento::networkenrollment
