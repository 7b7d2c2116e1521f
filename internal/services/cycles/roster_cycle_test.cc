#include "internal/services/cycles/roster_cycle.h"

#include <gtest/gtest.h>

#include "app/apptest/test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/settings/roster_syncs.h"
#include "internal/services/accounts/accounts_test_support.h"
#include "internal/services/accounts/accountstest/account_service.h"
#include "internal/services/network/networkpairing/networkpairing_test_support.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::cycles {
namespace {

namespace ds = domain::settings;
using accounts::accountstest::Scripted;
using networkpairing::Device;

const tenant::ID kRosterPharmacy = tenant::MustParse("apotheke-nord");
const std::string kWorkstationSecret(32, '\x5C');

// The pharmacy's roster and its workstations on the test's schema, against
// the fake account service, which knows the instance "inst-1" only. Two
// workstations are paired: "kasse-0" (instance "inst-0", unknown to the
// service) and "kasse-1" (instance "inst-1").
class RosterCycleTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    status_ = std::make_shared<AccountRosterStatus>(
        std::make_shared<repository::settings::StoredRosterSyncs>(*st_), Clock());
    fake_.AddUser(accounts::fixtures::Staff("u-anna", kRosterPharmacy.String()));
    settings_ = std::make_shared<ds::Service>(std::make_shared<repository::settings::ServiceStore>(
        std::make_shared<repository::settings::Repository>(*st_)));
    // Stored inactive first: the active user is asked first all the same.
    for (const ds::RosterEntry& e :
         {ds::RosterEntry{.id = "u-bert", .name = "Bert", .username = "bert", .role = "pta"},
          ds::RosterEntry{.id = "u-anna",
          .name = "Anna",
          .username = "anna",
          .role = "pharmacist",
          .active = true}}) {
      ASSERT_TRUE(settings_->RecordAccount(ctx_, kRosterPharmacy, e));
    }
    auto registry = networkpairing::Registry::New(st_.get(), Clock(),
                                                  networkpairing::fixtures::CountingEntropy());
    ASSERT_TRUE(registry);
    registry_ = std::move(*registry);
    auto enrollment =
        networkenrollment::New(*st_, Clock(), networkpairing::fixtures::CountingEntropy(),
                               NetworkAccountFactory(Factory(true), identity_));
    ASSERT_TRUE(enrollment) << enrollment.error().Message();
    for (const Device& d : {Device{.id = "kasse-0", .instance_id = "inst-0", .name = "Kasse 0"},
                            Device{.id = "kasse-1", .instance_id = "inst-1", .name = "Kasse 1"}}) {
      auto challenge = registry_->Issue(ctx_, kRosterPharmacy);
      ASSERT_TRUE(challenge) << challenge.error().Message();
      networkenrollment::Request r;
      r.challenge_id = challenge->id;
      r.code = challenge->code;
      r.bearer = networkpairing::fixtures::Secret(d.id.back());
      r.device = d;
      r.secret = accounts::Secret::FromBytes(kWorkstationSecret);
      r.user = {"u-anna@example.org", ossl::SecretBytes("correct horse battery staple"), {}};
      auto enrolled = (*enrollment)->Redeem(ctx_, kRosterPharmacy, r);
      ASSERT_TRUE(enrolled) << enrolled.error().Message();
    }
  }

  clock::NowFunc Clock() {
    return [this] { return now_; };
  }

  // Clients of the fake service: its keys and its certificate authority.
  // The pairings sign in as the instance the service knows, so that a
  // workstation of another instance can be paired at all.
  AccountClientFactory Factory(bool pairing = false) {
    return [this, pairing](accounts::Config config) -> errs::Result<signin::ClientPtr> {
      if (pairing) config.instance_id = fake_.instance_id();
      config.keys = fake_.Keys();
      config.http = fake_.server().HTTPClient();
      KV_ASSIGN_OR_RETURN(accounts::Client client, accounts::Client::New(std::move(config)));
      return std::make_shared<const accounts::Client>(std::move(client));
    };
  }

  IdentityLoader Identity() {
    return [this](const ctx::Context&) -> errs::Result<app::installation::FoundIdentity> {
      return app::installation::FoundIdentity{.identity = identity_, .found = true};
    };
  }

  AccountRosterRefresh Refresh(AccountDirectory own = nullptr, bool setup_server = false) {
    return AccountRosterRefresh{
        .observed = [this](const ctx::Context& c,
                           const tenant::ID& t) { return status_->Record(c, t); },
        .cache = settings_,
        .directories = PharmacyAccountDirectories({.store = st_,
                                                   .identity = Identity(),
                                                   .factory = Factory(),
                                                   .setup_server = setup_server,
                                                   .own = std::move(own),
                                                   .now = Clock()})};
  }

  void Revoke(const std::string& device) {
    ASSERT_TRUE(registry_->Revoke(ctx_, kRosterPharmacy, device));
  }

  // The user and the instance of every directory request so far.
  std::vector<std::string> DirectoryAsks() {
    std::vector<std::string> out;
    for (const auto& r : fake_.server().Requests(accounts::kDirectoryPath)) {
      auto member = [&](std::string_view name) {
        const std::string key = "\"" + std::string(name) + "\":\"";
        const std::size_t at = r.body.find(key);
        if (at == std::string::npos) return std::string("?");
        const std::size_t from = at + key.size();
        return r.body.substr(from, r.body.find('"', from) - from);
      };
      out.push_back(member("instanceId") + "/" + member("userId"));
    }
    return out;
  }

  std::vector<std::string> RosterIDs() {
    auto roster = settings_->Roster(ctx_, kRosterPharmacy);
    EXPECT_TRUE(roster) << roster.error().Message();
    std::vector<std::string> out;
    for (const ds::RosterEntry& e : roster.value_or(std::vector<ds::RosterEntry>{})) {
      out.push_back(e.id + (e.active ? "+" : "-"));
    }
    return out;
  }

  std::vector<clock::Instant> FetchedAt() {
    auto parts = status_->Parts(ctx_, kRosterPharmacy);
    EXPECT_TRUE(parts) << parts.error().Message();
    if (!parts || parts->size() != 1) return {};
    return (*parts)[0].input.fetched_at;
  }

  accounts::accountstest::AccountService fake_{{.instance_id = "inst-1"}};
  const clock::Instant now_ = clock::TruncateMicros(clock::Now());
  const app::installation::InstallationIdentity identity_{.tenant = kRosterPharmacy,
                                                          .name = "Apotheke Nord",
                                                          .account_origin = fake_.Origin(),
                                                          .reserved_instance_id = "inst-server",
                                                          .language = "de",
                                                          .demo = false};
  std::shared_ptr<ds::Service> settings_;
  std::unique_ptr<networkpairing::Registry> registry_;
  std::shared_ptr<AccountRosterStatus> status_;
};

TEST_F(RosterCycleTest, ACredentialTheServiceDoesNotAcceptGivesWayToTheNextWorkstation) {
  struct Case {
    const char* name;
    std::optional<std::string> refusal;  // scripted for the first ask
    std::string newcomer;
  };
  const Case cases[] = {
      {"unknown instance", std::nullopt, "u-carl"},
      {"rejected credential", "accountservice.instance_rejected", "u-dora"},
  };
  std::size_t asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refusal)
      fake_.server().Script(std::string(accounts::kDirectoryPath),
                            Scripted::Error(403, *c.refusal));
    fake_.SetDirectory(kRosterPharmacy.String(), {{.id = "u-anna",
                                                   .username = "anna",
                                                   .display_name = "Anna",
                                                   .role = "pharmacist",
                                                   .active = true},
                                                  {.id = c.newcomer,
                                                   .username = c.newcomer,
                                                   .display_name = "Neu",
                                                   .role = "pta",
                                                   .active = true}});
    auto run = Refresh().Run(ctx_, kRosterPharmacy);
    ASSERT_TRUE(run) << run.error().Message();
    const std::vector<std::string> asks = DirectoryAsks();
    ASSERT_EQ(asks.size(), asked + 2);
    EXPECT_EQ(asks[asked], "inst-0/u-anna");
    EXPECT_EQ(asks[asked + 1], "inst-1/u-anna");
    asked = asks.size();
    // Accounts missing from the directory turn inactive.
    EXPECT_EQ(RosterIDs().back(), c.newcomer + "+");
    EXPECT_EQ(RosterIDs().front(), "u-bert-");
  }
  EXPECT_EQ(FetchedAt(), std::vector<clock::Instant>{now_});
}

TEST_F(RosterCycleTest, AForbiddenReaderGivesWayToTheNextUserEvenAnInactiveOne) {
  Revoke("kasse-0");
  fake_.server().Script(std::string(accounts::kDirectoryPath),
                        Scripted::Error(403, "authz.forbidden"));
  fake_.SetDirectory(kRosterPharmacy.String(), {{.id = "u-anna",
                                                 .username = "anna",
                                                 .display_name = "Anna",
                                                 .role = "pharmacist",
                                                 .active = true},
                                                {.id = "u-bert",
                                                 .username = "bert",
                                                 .display_name = "Bert",
                                                 .role = "pta",
                                                 .active = true}});
  auto run = Refresh().Run(ctx_, kRosterPharmacy);
  ASSERT_TRUE(run) << run.error().Message();
  EXPECT_EQ(DirectoryAsks(), (std::vector<std::string>{"inst-1/u-anna", "inst-1/u-bert"}));
  EXPECT_EQ(RosterIDs(), (std::vector<std::string>{"u-bert+", "u-anna+"}));

  // Any other failure, here an answer the service did not sign, ends the
  // refresh at once.
  fake_.server().Script(std::string(accounts::kDirectoryPath), Scripted::Json(200, "{}"));
  auto refused = Refresh().Run(ctx_, kRosterPharmacy);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(apperr::HasCode(refused.error(), "accountservice.signature_invalid"))
      << refused.error().Message();
  EXPECT_EQ(DirectoryAsks().size(), 3u);
}

TEST_F(RosterCycleTest, WithoutWorkstationsOnlyTheOwnDirectoryOfAnInstalledServerIsAsked) {
  Revoke("kasse-0");
  Revoke("kasse-1");
  auto own = NetworkAccountFactory(Factory(), identity_)(
      kRosterPharmacy, Device{.id = "server", .instance_id = "inst-1"},
      accounts::Secret::FromBytes(kWorkstationSecret));
  ASSERT_TRUE(own) << own.error().Message();
  struct Case {
    const char* name;
    AccountDirectory own;
    bool setup_server;
    std::size_t asks;
  };
  const Case cases[] = {
      {"nothing to ask", nullptr, false, 0},
      {"a set-up server's own directory", *own, true, 0},
      {"an installed server's own directory", *own, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Refresh(c.own, c.setup_server).Run(ctx_, kRosterPharmacy);
    ASSERT_TRUE(run) << run.error().Message();
    EXPECT_EQ(DirectoryAsks().size(), c.asks);
    EXPECT_EQ(FetchedAt().size(), c.asks);
  }
  // The installation's reserved instance never acts as a workstation, and
  // the demonstration has no roster to sync.
  auto reserved = NetworkAccountFactory(Factory(), identity_)(
      kRosterPharmacy, Device{.id = "x", .instance_id = "inst-server"},
      accounts::Secret::FromBytes(kWorkstationSecret));
  EXPECT_EQ(reserved.error(), networkenrollment::kErrCredentialsUnavailable);
  EXPECT_TRUE(Refresh().Run(ctx_, tenant::Demo()));
}

TEST_F(RosterCycleTest, CycleSyncsAtOnceAndPublishesItsNextFetch) {
  EXPECT_EQ(BuildAccountRosterCycle({}).cycle, nullptr);
  app::apptest::ManualTimers timers;
  std::shared_ptr<logx::CaptureHandler> capture = std::make_shared<logx::CaptureHandler>();
  fake_.SetDirectory(kRosterPharmacy.String(), {{.id = "u-anna",
                                                 .username = "anna",
                                                 .display_name = "Anna",
                                                 .role = "pharmacist",
                                                 .active = true}});
  AccountRosterCycle built = BuildAccountRosterCycle({.store = st_,
                                                      .cache = settings_,
                                                      .identity = Identity(),
                                                      .factory = Factory(),
                                                      .setup_server = false,
                                                      .own = nullptr,
                                                      .now = Clock(),
                                                      .timer = timers.Factory(),
                                                      .log = logx::Logger(capture)});
  ASSERT_NE(built.cycle, nullptr);
  auto [c, cancel] = ctx::WithCancel(ctx_);
  built.cycle->Start(c);
  EXPECT_EQ(timers.AwaitRequests(1)[0], std::chrono::nanoseconds(0));
  auto before = built.status->Parts(ctx_, kRosterPharmacy);
  ASSERT_TRUE(before) << before.error().Message();
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ((*before)[0].name, "account-roster");
  EXPECT_EQ((*before)[0].input.cache_window,
            std::chrono::minutes(20) + std::chrono::nanoseconds(1));
  EXPECT_TRUE((*before)[0].input.fetched_at.empty());
  EXPECT_EQ((*before)[0].input.next_fetch_at, now_);

  timers.Fire(1);
  EXPECT_EQ(timers.AwaitRequests(2)[1], std::chrono::seconds(60));
  cancel();
  built.cycle->Wait();
  auto after = built.status->Parts(ctx_, kRosterPharmacy);
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ((*after)[0].input.fetched_at, std::vector<clock::Instant>{now_});
  EXPECT_EQ((*after)[0].input.next_fetch_at, now_ + std::chrono::seconds(60));
  EXPECT_TRUE(capture->Records().empty()) << capture->Lines()[0];
  EXPECT_TRUE(built.status->Parts(ctx_, tenant::Demo())->empty());
}

}  // namespace
}  // namespace kalvento::cycles
