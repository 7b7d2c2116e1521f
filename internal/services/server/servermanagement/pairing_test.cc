// The pairing service over the store as the application layers it, with the
// fake account service over HTTPS behind every sign-in: candidate
// registration and its refusals, the candidate window and the pool's clock
// mark, approval, polling, redemption, the first binding and two redeems of
// an unbound server racing on two store handles under the data gate.

#include "internal/services/server/servermanagement/pairing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/encoding/base64.h"
#include "internal/repository/stations/repository.h"
#include "internal/services/accounts/accounts_test_support.h"
#include "internal/services/accounts/accountstest/account_service.h"
#include "internal/services/network/networkpairing/networkpairing_test_support.h"
#include "internal/services/server/servermanagement/data_gate.h"
#include "internal/services/server/servermanagement/partner_settings.h"
#include "internal/services/server/servermanagement/setup_completion_test_support.h"
#include "internal/services/server/servermanagement/shared_settings.h"

namespace kalvento::servermanagement {
namespace pairing_fixtures {

using management_fixtures::FaultOf;
using networkpairing::Device;

// Request puts this same secret into the requests it builds, so a test that replaces it changes
// one property of the candidate and nothing else.
const std::string kInstanceSecret(32, '\x5C');

using accounts::fixtures::Staff;

// Runs the pairing service against the fixture's store, with one movable clock, now_, behind both
// the administrator sessions and the pairing code. Moving now_ therefore ages sessions and
// candidates together. Tests act through pairing_ and check the outcome through helpers that read
// the store directly.
class PairingTest : public management_fixtures::ManagementTest {
 protected:
  void SetUp() override {
    ManagementTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it is checked here
    // before the code below uses what the base should have prepared.
    if (IsSkipped() || HasFatalFailure()) return;
    // Demo is virtual and asked from SetUp rather than from a constructor, so the override of
    // PairingDemoTest takes effect.
    if (Demo()) {
      auto done =
          service_->CompleteSetup(ctx_, "de", {}, management_fixtures::kAdminPassword, true, "");
      ASSERT_TRUE(done) << done.error().Message();
    } else {
      CompleteUnbound();
      if (HasFatalFailure()) return;
    }
    // Two members of "nord" and one of "sued" let a test change the person while the pharmacy
    // stays the same, or change both.
    for (const auto& [id, pharmacy] : std::vector<std::pair<std::string, std::string>>{
             {"u-anna", "nord"}, {"u-ole", "nord"}, {"u-bert", "sued"}}) {
      fake_.AddUser(Staff(id, pharmacy));
    }
    // The lambda reads now_ through this at each call, so a session sees later changes to the
    // clock without being rebuilt.
    auto sessions = serveradmin::NewSessions([this] { return now_; },
                                             [](std::size_t n) { return ossl::RandomBytes(n); });
    ASSERT_TRUE(sessions);
    admins_ = std::move(*sessions);
    auto token = admins_->Issue();
    ASSERT_TRUE(token);
    token_ = *token;
    pairing_ = Build(*st_);
    ASSERT_TRUE(pairing_);
    // The fixture's gate is also handed to other services in these tests, such as SharedSettings,
    // so their writes and the redeems go through one gate.
    pairing_->SetDataGate(gate_);
  }

  virtual bool Demo() const { return false; }

  // Takes the store as a parameter so that a second service can be built over another handle while
  // sharing the clock, the sessions and the fake account service. The callback completes the
  // configuration it receives with the fake's keys and HTTP client before it creates the account
  // client. On failure it records the error and returns null, so callers check the pointer.
  std::shared_ptr<Pairing> Build(store::Store& st) {
    auto made = NewPairing(
        st, fake_.Origin(),
        [this](accounts::Config config) -> errs::Result<std::shared_ptr<const accounts::Client>> {
          config.keys = fake_.Keys();
          config.http = fake_.server().HTTPClient();
          KV_ASSIGN_OR_RETURN(accounts::Client client, accounts::Client::New(std::move(config)));
          return std::make_shared<const accounts::Client>(std::move(client));
        },
        admins_, [this] { return now_; }, networkpairing::fixtures::CountingEntropy());
    EXPECT_TRUE(made) << made.error().Message();
    return made ? std::move(*made) : nullptr;
  }

  // A request for a new candidate of the device, valid for ten minutes
  // from now, with secrets derived from the seed.
  CandidateRequest Request(char seed, std::string device_id = "kasse-1",
                           std::string user = "u-anna") {
    // The expiry is part of the id and is counted in whole seconds, so now_ is rounded down first.
    // An expiry worked out from the unrounded time would not match the window that the service
    // reports.
    CandidateRequest r;
    const auto expiry =
        std::chrono::floor<std::chrono::seconds>(now_) + networkpairing::kCandidateLifetime;
    // The entropy is a repeated seed character, so equal seeds at the same time give equal ids.
    // Candidates meant to be distinct need different seeds.
    r.id = networksetup::NewCandidateID(expiry, [seed](std::size_t n) {
             return errs::Result<std::string>(std::string(n, seed));
           }).value();
    r.poll_secret = networkpairing::fixtures::Secret(seed);
    // The bearer uses the character after the seed, so one request occupies two characters. Seeds
    // within a test are kept two apart: 'a' takes 'a' and 'b', and the next request starts at 'c'.
    r.bearer = networkpairing::fixtures::Secret(static_cast<char>(seed + 1));
    // The instance id equals the one the fake account service is created with below.
    r.device = Device{.id = std::move(device_id), .instance_id = "inst-1", .name = "Kasse 1"};
    r.secret = accounts::Secret::FromBytes(kInstanceSecret);
    r.user = {user + "@example.org", ossl::SecretBytes("correct horse battery staple"), {}};
    return r;
  }

  // Comparing this count before and after a call shows whether a refusal came before the account
  // service was asked.
  std::size_t FakeRequests() { return fake_.server().Requests().size(); }
  // Reads the pool from the store without going through pairing_, so it still answers while the
  // service refuses to work because the clock was set back.
  networkpairing::PairingPool Pool() {
    networkpairing::PairingPool pool;
    auto read = st_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
      KV_ASSIGN_OR_RETURN(pool, networkpairing::ReadPairingPool(ctx_, tx));
      return {};
    });
    EXPECT_TRUE(read);
    return pool;
  }
  // A pool without a candidate list counts as zero.
  std::size_t Candidates() {
    const auto pool = Pool();
    return pool.candidates ? pool.candidates->size() : 0;
  }
  store::Collection PairingRecords() {
    return *store::ParseCollection(networkpairing::kCollection);
  }
  // Pairing records of several kinds share one collection, so challenges are picked out by the
  // prefix of their id.
  std::size_t Challenges(const tenant::ID& tenant) {
    auto page = st_->Documents().List(ctx_, tenant, PairingRecords(), {});
    EXPECT_TRUE(page);
    std::size_t n = 0;
    for (const auto& r : page->records) n += r.id.starts_with("challenge:") ? 1 : 0;
    return n;
  }
  // Prepared and approved.
  void Approved(const CandidateRequest& r) {
    auto prepared = pairing_->Prepare(ctx_, r);
    ASSERT_TRUE(prepared) << FaultOf(prepared);
    auto approved = pairing_->Approve(ctx_, token_, r.id);
    ASSERT_TRUE(approved) << FaultOf(approved);
  }
  // Answers a loaded installation even while the server is unbound; tests look at its bound flag
  // to tell the two apart.
  errs::Result<LoadedInstallation> Bound() {
    const ReadRepository repository(*st_);
    return LoadBound(ctx_, &repository);
  }

  static tenant::ID Sued() { return *tenant::Parse("sued"); }

  // Declared before pairing_, so it is destroyed after it, and the server stays up as long as a
  // client in pairing_ could still call it.
  accounts::accountstest::AccountService fake_{{.instance_id = "inst-1"}};
  std::shared_ptr<serveradmin::Sessions> admins_;
  std::string token_;
  std::shared_ptr<Pairing> pairing_;
};

// A demonstration installation.
class PairingDemoTest : public PairingTest {
 protected:
  // Sends SetUp down the branch that completes a demonstration setup with an administrator
  // password.
  bool Demo() const override { return true; }
};

}  // namespace pairing_fixtures

namespace {

using management_fixtures::FaultOf;
using networkpairing::Device;
using pairing_fixtures::PairingDemoTest;
using pairing_fixtures::PairingTest;

// The secrets are filled in first, so that a printer that wrote fields out would fail the
// comparison. The JSON form is a plain string, not an object with blanked members.
TEST(PairingRecords, CandidateRequestAndStatusPrintRedacted) {
  CandidateRequest r;
  r.poll_secret = "poll";
  r.bearer = "bearer";
  std::ostringstream os;
  os << r;
  EXPECT_EQ(os.str(), "servermanagement.CandidateRequest(redacted)");
  EXPECT_EQ(r.DebugString(), "servermanagement.CandidateRequest(redacted)");
  const CandidateStatus status{.challenge = networkpairing::Challenge{.code = "code"}};
  EXPECT_EQ(status.String(), "servermanagement.CandidateStatus(redacted)");
  jsonx::Writer w;
  JsonWrite(w, status);
  EXPECT_EQ(std::move(w).Finish().value(), "\"[redacted]\"");
}

// The expiry is rounded to whole seconds, while the clock mark keeps the full time. Asking for the
// window is enough to set the mark, since no other pairing call comes before it here.
TEST_F(PairingTest, WindowAndOriginAnswerTheConfiguredAccountService) {
  auto window = pairing_->CandidateWindow(ctx_);
  ASSERT_TRUE(window) << FaultOf(window);
  EXPECT_EQ(window->server_time, now_);
  EXPECT_EQ(window->expires_at,
            std::chrono::floor<std::chrono::seconds>(now_) + std::chrono::seconds(600));
  EXPECT_EQ(window->account_origin, fake_.Origin());
  EXPECT_EQ(pairing_->AccountOrigin(), fake_.Origin());
  EXPECT_EQ(Pool().high_water, now_);
}

// Registration can be repeated: the same request returns the stored candidate, and the same id
// with other content is refused.
TEST_F(PairingTest, RepeatedPrepareAnswersTheStoredCandidateOnly) {
  const CandidateRequest request = Request('a');
  auto first = pairing_->Prepare(ctx_, request);
  ASSERT_TRUE(first) << FaultOf(first);
  EXPECT_EQ(first->pharmacy_id, "nord");
  EXPECT_EQ(first->user_id, "u-anna");
  EXPECT_EQ(first->device_id, "kasse-1");
  EXPECT_FALSE(first->approved);
  // With the clock moved on, a candidate built anew could differ in its times. Equality with the
  // first answer shows that the stored one is returned.
  now_ += std::chrono::seconds(5);
  auto again = pairing_->Prepare(ctx_, request);
  ASSERT_TRUE(again) << FaultOf(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(Candidates(), 1u);

  // Each variant copies the accepted request, keeps its id and poll secret and alters one
  // property. The last two sign in as existing accounts, once from the same pharmacy and once from
  // the other, so an unknown user is not the reason for the refusal.
  std::vector<std::pair<std::string, CandidateRequest>> differing;
  differing.emplace_back("bearer", request);
  differing.back().second.bearer = networkpairing::fixtures::Secret('z');
  differing.emplace_back("device", request);
  differing.back().second.device.name = "Kasse 2";
  differing.emplace_back("secret", request);
  differing.back().second.secret = accounts::Secret::FromBytes(std::string(32, 'q'));
  differing.emplace_back("user", request);
  differing.back().second.user.email = "u-ole@example.org";
  differing.emplace_back("pharmacy", request);
  differing.back().second.user.email = "u-bert@example.org";
  for (const auto& [name, changed] : differing) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FaultOf(pairing_->Prepare(ctx_, changed)), "authz.forbidden");
  }
  EXPECT_EQ(Candidates(), 1u);
}

TEST_F(PairingTest, CandidateIdsOutsideTheirWindowAreRefusedBeforeTheAccountService) {
  CandidateRequest ahead = Request('a');
  // No pairing call has come before, so there is no later clock mark to trip over, and the refusal
  // is down to the id's window. An expiry 601 s ahead exceeds the lifetime of 600 s.
  now_ -= std::chrono::seconds(1);  // the id's expiry now lies 601 s ahead
  const auto asked = FakeRequests();
  EXPECT_EQ(FaultOf(pairing_->Prepare(ctx_, ahead)), "authz.forbidden");
  // From one second before the start, 601 s lead to 600 s after it, which is the expiry in the id.
  // A candidate counts as expired once that second is reached, not after it.
  now_ += std::chrono::seconds(601);  // reached
  EXPECT_EQ(FaultOf(pairing_->Prepare(ctx_, ahead)), "authz.forbidden");
  EXPECT_EQ(FakeRequests(), asked);
  EXPECT_EQ(Candidates(), 0u);
}

TEST_F(PairingTest, SixteenLiveCandidatesLockThePoolUntilSomeExpire) {
  for (int i = 0; i < 16; ++i) {
    // With T as the start, the first eight candidates expire at T+600 and the other eight at
    // T+900, so a later step can expire one half alone.
    if (i == 8) now_ += std::chrono::seconds(300);
    // The seeds run from 'A' in steps of two. The last is 'A' + 30, which is '_', with '`' as its
    // bearer, so the request with seed 'a' that follows repeats neither.
    auto prepared = pairing_->Prepare(
        ctx_, Request(static_cast<char>('A' + 2 * i), "kasse-" + std::to_string(i)));
    ASSERT_TRUE(prepared) << i << " " << FaultOf(prepared);
  }
  // A full pool must refuse before the sign-in, so the request count has to stay as it is here.
  const auto asked = FakeRequests();
  EXPECT_EQ(FaultOf(pairing_->Prepare(ctx_, Request('a', "kasse-x"))), "resource.locked");
  EXPECT_EQ(FakeRequests(), asked);

  // The clock now stands at T+601. The first eight are dropped, eight remain, and the new one
  // makes nine, which also shows that registering removes the expired entries from the stored
  // pool.
  now_ += std::chrono::seconds(301);  // the first eight have expired
  auto prepared = pairing_->Prepare(ctx_, Request('a', "kasse-x"));
  ASSERT_TRUE(prepared) << FaultOf(prepared);
  EXPECT_EQ(Candidates(), 9u);
}

TEST_F(PairingTest, ADeviceEverPairedCannotBecomeACandidate) {
  // A registry of its own pairs the device and revokes it again, without the candidate flow. The
  // pairing comes from another instance and has already ended, so the refusal rests on the device
  // id having been used at all.
  auto registry = networkpairing::Registry::New(
      st_.get(), [this] { return now_; }, networkpairing::fixtures::CountingEntropy());
  ASSERT_TRUE(registry);
  auto challenge = (*registry)->Issue(ctx_, Nord());
  ASSERT_TRUE(challenge);
  ASSERT_TRUE((*registry)->Redeem(ctx_, Nord(), challenge->id, challenge->code,
                                  Device{.id = "kasse-1", .instance_id = "inst-9", .name = "Alt"},
                                  networkpairing::fixtures::Secret('t')));
  ASSERT_TRUE((*registry)->Revoke(ctx_, Nord(), "kasse-1"));
  EXPECT_EQ(FaultOf(pairing_->Prepare(ctx_, Request('a'))), "authz.forbidden");
  EXPECT_EQ(Candidates(), 0u);
}

// The pool stores the latest time it has seen and refuses to work at an earlier one; otherwise a
// clock set back would bring expired candidates back to life.
TEST_F(PairingTest, AClockSetBackFailsEveryOperationUntilItPassesTheMark) {
  const CandidateRequest request = Request('a');
  ASSERT_TRUE(pairing_->Prepare(ctx_, request));
  const clock::Instant mark = now_;
  now_ -= std::chrono::seconds(10);
  EXPECT_EQ(FaultOf(pairing_->CandidateWindow(ctx_)), "internal.unavailable");
  // This id is made from the clock as it now stands, so its own window is in order and the stored
  // mark is what stops it.
  EXPECT_EQ(FaultOf(pairing_->Prepare(ctx_, Request('c', "kasse-2"))), "internal.unavailable");
  EXPECT_EQ(FaultOf(pairing_->List(ctx_, token_)), "internal.unavailable");
  EXPECT_EQ(FaultOf(pairing_->Approve(ctx_, token_, request.id)), "internal.unavailable");
  EXPECT_EQ(FaultOf(pairing_->Poll(ctx_, request.id, request.poll_secret)), "internal.unavailable");
  // The refused calls must not pull the mark back, or a second attempt would succeed at the
  // earlier time.
  EXPECT_EQ(Pool().high_water, mark);
  now_ = mark + std::chrono::seconds(1);
  EXPECT_TRUE(pairing_->CandidateWindow(ctx_));
  // The candidate outlives the refusals and can be polled once time has passed the mark.
  EXPECT_TRUE(pairing_->Poll(ctx_, request.id, request.poll_secret));
}

TEST_F(PairingTest, ApprovalIssuesOneChallengeAndPollShowsIt) {
  const CandidateRequest request = Request('a');
  ASSERT_TRUE(pairing_->Prepare(ctx_, request));
  auto pending = pairing_->Poll(ctx_, request.id, request.poll_secret);
  ASSERT_TRUE(pending) << FaultOf(pending);
  EXPECT_FALSE(pending->challenge);
  EXPECT_FALSE(pending->candidate.approved);

  ASSERT_TRUE(pairing_->Approve(ctx_, token_, request.id));
  // Approving again succeeds without issuing a second challenge; the count below stays at one, so
  // a repeated click does no harm.
  ASSERT_TRUE(pairing_->Approve(ctx_, token_, request.id));
  EXPECT_EQ(Challenges(Nord()), 1u);
  auto approved = pairing_->Poll(ctx_, request.id, request.poll_secret);
  ASSERT_TRUE(approved) << FaultOf(approved);
  ASSERT_TRUE(approved->challenge);
  EXPECT_TRUE(approved->candidate.approved);

  auto listed = pairing_->List(ctx_, token_);
  ASSERT_TRUE(listed) << FaultOf(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE(listed->front().approved);

  // The id alone does not open the status. A wrong poll secret, an id that names no candidate and
  // an expired candidate are answered with the same code, so a caller cannot tell them apart.
  EXPECT_EQ(FaultOf(pairing_->Poll(ctx_, request.id, networkpairing::fixtures::Secret('z'))),
            "authz.forbidden");
  EXPECT_EQ(FaultOf(pairing_->Approve(ctx_, token_, "v2.1.00")), "authz.forbidden");
  // The session was last used at the earlier time and is still accepted after 600 s, so the empty
  // list below comes from the candidate's expiry.
  now_ += std::chrono::seconds(600);
  EXPECT_EQ(FaultOf(pairing_->Poll(ctx_, request.id, request.poll_secret)), "authz.forbidden");
  listed = pairing_->List(ctx_, token_);
  ASSERT_TRUE(listed) << FaultOf(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(PairingTest, AnIdleAdministratorSessionFailsBeforeTheStore) {
  const CandidateRequest request = Request('a');
  ASSERT_TRUE(pairing_->Prepare(ctx_, request));
  const clock::Instant mark = Pool().high_water;
  // After 901 s the candidate has expired as well, yet the answer names the session, so the
  // session is checked first. The unchanged mark confirms that the pool was not written.
  now_ += std::chrono::seconds(901);
  EXPECT_EQ(FaultOf(pairing_->Approve(ctx_, token_, request.id)), "auth.session_idle_timeout");
  EXPECT_EQ(FaultOf(pairing_->List(ctx_, token_)), "auth.session_idle_timeout");
  EXPECT_EQ(Pool().high_water, mark);
  EXPECT_EQ(FaultOf(pairing_->Approve(ctx_, "not-a-token", request.id)), "auth.required");
}

// Three refused redeems come before the accepted one: before approval, with another bearer, and
// with another account. The final success with the original request shows that none of them used
// up the candidate.
TEST_F(PairingTest, RedeemNeedsTheApprovedCandidateAndItsAccount) {
  const CandidateRequest request = Request('a');
  ASSERT_TRUE(pairing_->Prepare(ctx_, request));
  EXPECT_EQ(FaultOf(pairing_->Redeem(ctx_, request)), "authz.forbidden");
  ASSERT_TRUE(pairing_->Approve(ctx_, token_, request.id));

  CandidateRequest other_bearer = request;
  other_bearer.bearer = networkpairing::fixtures::Secret('z');
  EXPECT_EQ(FaultOf(pairing_->Redeem(ctx_, other_bearer)), "authz.forbidden");

  // Another member of the same pharmacy signs in at redeem.
  CandidateRequest other_user = request;
  other_user.user.email = "u-ole@example.org";
  // This sign-in is valid and its pharmacy matches, so the mismatch shows after the account
  // service has answered, and with a different code than a wrong bearer gets.
  EXPECT_EQ(FaultOf(pairing_->Redeem(ctx_, other_user)), "internal.unavailable");
  auto bound = Bound();
  ASSERT_TRUE(bound) << FaultOf(bound);
  EXPECT_FALSE(bound->bound);
  // A new registry reads the devices from the store, so the check does not depend on what pairing_
  // holds in memory.
  auto registry = networkpairing::Registry::New(
      st_.get(), [this] { return now_; }, networkpairing::fixtures::CountingEntropy());
  auto devices = (*registry)->List(ctx_, Nord());
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->empty());

  auto enrolled = pairing_->Redeem(ctx_, request);
  ASSERT_TRUE(enrolled) << FaultOf(enrolled);
  EXPECT_EQ(enrolled->id, "kasse-1");
  auto status = pairing_->Poll(ctx_, request.id, request.poll_secret);
  ASSERT_TRUE(status) << FaultOf(status);
  EXPECT_TRUE(status->candidate.consumed);
  // The consumed candidate can still be polled and keeps its challenge, whose id becomes the
  // generation of the enrolled device. That ties the device to this one approval.
  EXPECT_EQ(enrolled->enrollment_generation, status->challenge->id);
}

// Puts data in each place an unbound server keeps it, redeems once, and then checks that it has
// moved to the pharmacy's own scope and is gone from where it was.
TEST_F(PairingTest, TheFirstRedeemBindsTheServerWithItsDraftsAndStagedData) {
  // Drafts and staged data of the time before the binding.
  SharedSettings shared(*st_, gate_);
  auto room = shared.Room(ctx_, domain::stations::Room::kFilling);
  ASSERT_TRUE(room) << FaultOf(room);
  domain::stations::SavedRoomConfig edit;
  edit.statuses = std::vector<domain::orders::Status>{domain::orders::kStatusManufactured};
  ASSERT_TRUE(shared.UpdateRoom(ctx_, room->revision, domain::stations::Room::kFilling, edit));
  // The drafts are written straight into the configuration record. The code relies on the room
  // update above having left a shared draft to extend.
  ASSERT_TRUE(st_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(Configuration config, Load(ctx_, tx));
    config.pharmacy_draft = domain::settings::Pharmacy{.name = "Apotheke Nord am Hafen",
                                                       .street = "Hafenstraße 1",
                                                       .city = "Kiel",
                                                       .phone = "0431 999",
                                                       .logo_url = "https://dash.example/nord.png"};
    config.shared_draft->settings = jsonx::Raw{R"({"wawi":{"writeEnabled":true}})"};
    // The version is read in the transaction that saves, so SaveConfiguration is given the version
    // it expects to replace.
    KV_ASSIGN_OR_RETURN(const store::Record record,
                        tx.Documents().Get(ctx_, tenant::Platform(), Settings(), kManagementID));
    return SaveConfiguration(ctx_, tx, record.version, config);
  }));
  const auto order_cache = *store::ParseCollection(kOrderCacheCollection);
  const auto office_cache = *store::ParseCollection(kOfficeCacheCollection);
  // The two caches wait in the staging scope, whereas the sync record and the logo wait in the
  // platform scope. Binding has to collect from both.
  PutRaw(Staging(), order_cache, "o-1", R"({"order":1})");
  PutRaw(Staging(), office_cache, "f-1", R"({"office":1})");
  PutRaw(tenant::Platform(), Settings(), kSyncID, R"({"synced":true})");
  repository::settings::Repository logos(*st_);
  ASSERT_TRUE(logos.SaveLogo(ctx_, tenant::Platform(),
                             {.content_type = "image/png",
                              .body = "PNG-NORD",
                              .source_url = "https://dash.example/nord.png",
                              .fetched_at = now_}));

  const CandidateRequest request = Request('a');
  Approved(request);
  auto enrolled = pairing_->Redeem(ctx_, request);
  ASSERT_TRUE(enrolled) << FaultOf(enrolled);

  auto bound = Bound();
  ASSERT_TRUE(bound) << FaultOf(bound);
  EXPECT_TRUE(bound->bound);
  EXPECT_EQ(bound->installation.tenant, Nord());
  EXPECT_EQ(bound->installation.account_origin, fake_.Origin());
  EXPECT_EQ(bound->installation.language, "de");
  EXPECT_TRUE(Pool().bound);
  EXPECT_TRUE(Pool().candidates->front().consumed);

  // The pharmacy draft and the shared settings end up together in the one settings document of the
  // bound pharmacy.
  const std::string document = Stored(Nord(), Settings(), "settings");
  EXPECT_NE(document.find("Apotheke Nord am Hafen"), std::string::npos) << document;
  EXPECT_NE(document.find("0431 999"), std::string::npos) << document;
  EXPECT_NE(document.find(R"("writeEnabled":true)"), std::string::npos) << document;
  // Drafts left in the configuration would be a second source beside the tenant's document, so
  // they must be gone after binding.
  const Configuration after = *service_->Load(ctx_);
  EXPECT_FALSE(after.pharmacy_draft);
  EXPECT_FALSE(after.shared_draft);
  EXPECT_EQ(repository::stations::Repository(*st_)
                .RoomConfig(ctx_, Nord(), domain::stations::Room::kFilling)
                ->statuses,
            edit.statuses);
  EXPECT_EQ(Stored(Nord(), order_cache, "o-1"), R"({"order":1})");
  EXPECT_EQ(Stored(Nord(), office_cache, "f-1"), R"({"office":1})");
  // Finding the records missing in the old scope shows that they were moved, not copied.
  EXPECT_EQ(Stored(Staging(), order_cache, "o-1"), "<missing>");
  EXPECT_EQ(Stored(Staging(), office_cache, "f-1"), "<missing>");
  EXPECT_EQ(Stored(Nord(), Settings(), kSyncID), R"({"synced":true})");
  EXPECT_EQ(Stored(tenant::Platform(), Settings(), kSyncID), "<missing>");
  auto moved = logos.Logo(ctx_, Nord());
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->body, "PNG-NORD");
  auto left = logos.Logo(ctx_, tenant::Platform());
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left);

  // A bound server takes no candidate of another pharmacy.
  EXPECT_EQ(FaultOf(pairing_->Prepare(ctx_, Request('c', "kasse-2", "u-bert"))), "authz.forbidden");
}

TEST_F(PairingTest, AFailingFirstBindingLeavesTheServerUnbound) {
  // A settings document that already exists for the pharmacy makes the binding step collide, after
  // the candidate itself has passed its checks.
  PutRaw(Nord(), Settings(), "settings", "{}");
  const CandidateRequest request = Request('a');
  Approved(request);
  // Redeem answers with a general failure, whereas the step called directly below reports the
  // conflict itself.
  EXPECT_EQ(FaultOf(pairing_->Redeem(ctx_, request)), "internal.unavailable");
  auto bound = Bound();
  ASSERT_TRUE(bound) << FaultOf(bound);
  EXPECT_FALSE(bound->bound);
  // The binding record, the pool's flag and the candidate's consumed mark belong together. A
  // failed redeem must leave none of them behind, or the server would be half bound.
  EXPECT_EQ(Stored(tenant::Platform(), Settings(), kBindingID), "<missing>");
  const auto pool = Pool();
  EXPECT_FALSE(pool.bound);
  EXPECT_FALSE(pool.candidates->front().consumed);

  // The step alone answers the settings repository's conflict.
  auto direct = st_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(Configuration config, Load(ctx_, tx));
    // Calls the step with the stored candidate and the current configuration, as a redeem would,
    // to see its error before Redeem translates it.
    return FirstBinding(ctx_, tx, fake_.Origin(), config, pool.candidates->front());
  });
  EXPECT_EQ(FaultOf(direct), "resource.conflict");
}

// Two redeems of an unbound server, each over its own store handle, take
// the gate as binding writers one after the other: the first binds the
// server, the second then sees it bound and is refused for its other
// pharmacy. The partner-data retrieval running meanwhile is interrupted and
// runs again for the bound pharmacy.
TEST_F(PairingTest, TwoRedeemsOfAnUnboundServerBindItOnce) {
  const CandidateRequest nord = Request('a', "kasse-1", "u-anna");
  const CandidateRequest sued = Request('c', "kasse-2", "u-bert");
  Approved(nord);
  Approved(sued);

  // A second handle stands in for another user of the same store, so the two services share no
  // store object, just the gate set below.
  auto other = OpenOther();
  ASSERT_TRUE(other) << other.error().Message();
  std::shared_ptr<Pairing> second = Build(*other->app);
  ASSERT_TRUE(second);
  std::atomic<int> writers{0};
  auto gate = std::make_shared<DataGate>([&](bool writer) {
    if (writer) ++writers;
  });
  // Both services must be given the same gate object; with one each, neither would wait for the
  // other.
  pairing_->SetDataGate(gate);
  second->SetDataGate(gate);

  // Holds the redeems back until the first retrieval run has read its data, which guarantees that
  // this run sees the unbound server.
  std::promise<void> running;
  std::vector<std::string> runs;
  const ReadRepository repository(*st_);
  auto retrieval = std::async(std::launch::async, [&] {
    return gate->Retrieve(ctx_, [&](const ctx::Context& run) -> errs::Result<void> {
      auto data = LoadData(run, &repository);
      runs.push_back(data ? data->installation.tenant.String() : FaultOf(data));
      // A promise can be fulfilled once, so the later runs must not reach this call. The first run
      // then sleeps until a writer cancels its context, far sooner than the 60 s.
      if (runs.size() == 1) {
        running.set_value();
        return errs::Fail(ctx::Sleep(run, std::chrono::seconds(60)));
      }
      return {};
    });
  });
  running.get_future().wait();

  auto first_redeem = std::async(std::launch::async, [&] { return pairing_->Redeem(ctx_, nord); });
  auto second_redeem = std::async(std::launch::async, [&] { return second->Redeem(ctx_, sued); });
  const auto a = first_redeem.get();
  const auto b = second_redeem.get();
  // The list of runs is filled by the retrieval and read by the test after this call returns, so
  // the two do not touch it at the same time.
  ASSERT_TRUE(retrieval.get());

  // One of the two must succeed, but which one depends on the scheduling. The checks that follow
  // therefore compare with the winner instead of a fixed pharmacy.
  EXPECT_NE(a.has_value(), b.has_value()) << FaultOf(a) << " " << FaultOf(b);
  const std::string winner = a ? "nord" : "sued";
  EXPECT_EQ(FaultOf(a ? b : a), "authz.forbidden");
  EXPECT_GE(writers.load(), 1);
  auto bound = Bound();
  ASSERT_TRUE(bound) << FaultOf(bound);
  EXPECT_EQ(bound->installation.tenant.String(), winner);
  // Each binding writer interrupts the retrieval that runs at the time.
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs.front(), std::string(kStagingScope));
  for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i], winner) << i;
}

// A demonstration server expects the placeholder origin and pairs only the
// built-in demonstration account, without asking the account service.
TEST_F(PairingDemoTest, OnlyTheDemonstrationAccountPairs) {
  auto window = pairing_->CandidateWindow(ctx_);
  ASSERT_TRUE(window) << FaultOf(window);
  EXPECT_EQ(window->account_origin, networksetup::kDemoAccountOrigin);
  EXPECT_EQ(pairing_->AccountOrigin(), networksetup::kDemoAccountOrigin);

  // This account exists in the fake service, so the refusal shows that a demonstration server does
  // not look there.
  EXPECT_EQ(FaultOf(pairing_->Prepare(ctx_, Request('a'))), "auth.invalid_credentials");
  // Just the email is replaced; the password remains the one Request fills in.
  CandidateRequest request = Request('c');
  request.user.email = std::string(setup::kDemoEmail);
  auto prepared = pairing_->Prepare(ctx_, request);
  ASSERT_TRUE(prepared) << FaultOf(prepared);
  EXPECT_EQ(prepared->pharmacy_id, "demo");
  EXPECT_EQ(prepared->pharmacy_name, "Demo-Apotheke");
  ASSERT_TRUE(pairing_->Approve(ctx_, token_, request.id));
  auto enrolled = pairing_->Redeem(ctx_, request);
  ASSERT_TRUE(enrolled) << FaultOf(enrolled);
  EXPECT_EQ(enrolled->id, "kasse-1");
  // Registration and redemption both sign in, and neither has reached the account service, not
  // even for the refused account.
  EXPECT_EQ(FakeRequests(), 0u);
  auto bound = Bound();
  ASSERT_TRUE(bound) << FaultOf(bound);
  EXPECT_TRUE(bound->installation.demo);
}

}  // namespace
}  // namespace kalvento::servermanagement
