/*
 * Tests the cached, the set-up and the server's template reads against scripted sources. The cache
 * tests run on a snapshot store and derive the identity from test credentials, so a new password
 * leads the cache to another snapshot; the stored payload and the count of live reads show what a
 * call really did. The set-up and server tests need no store and mostly check, case by case, which
 * choice or installation yields which error code. The last test takes the data gate as a writer to
 * show that server reads wait for it and give it back.
 */
#include "internal/services/mailtemplates/templates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/foreignsnapshots/foreignsnapshots_test_support.h"
#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/services/setup/setup_test_support.h"

namespace kalvento::services::mailtemplates {

namespace foreignsnapshots = ::kalvento::integrations::foreignsnapshots;
namespace telemedicine = ::kalvento::integrations::telemedicine;
namespace mailtemplatetests {

namespace fc = repository::foreigncache;
using domain::customermail::Template;
using setup::fixtures::CodeOf;

const tenant::ID kNord = tenant::MustParse("nord");

// The defaults pass every template rule, so a test breaks exactly the one rule whose field it
// changes. The id doubles as the key.
Template Tpl(std::string id, std::string name = "Vorlage") {
  return Template{
      .id = id, .key = id, .name = std::move(name), .subject = "Betreff", .text = "Text"};
}

// Live templates by kind, as the test sets them; counts its reads and can
// run a step between the two kinds of one refresh.
class ScriptedTemplates final : public telemedicine::MailTemplateSource {
 public:
  errs::Result<TemplateList> MailTemplates(const ctx::Context&, const tenant::ID&,
                                           std::string_view kind) override {
    // Counted before the failure check, so a read that fails still shows up in the count.
    ++reads;
    if (fails) return errs::Fail(fails);
    // A refresh reads the reservation kind first, so this step runs after that read and before the
    // second list is handed out, when the first identity has already been taken.
    if (kind == kPrescriptionMailKind && between) between();
    // A kind the test never set yields an empty list, not an error.
    return lists[std::string(kind)];
  }
  std::map<std::string, TemplateList> lists;
  errs::Error fails{};
  std::function<void()> between{};
  std::atomic<int> reads{0};
};

class CachedMailTemplatesTest : public foreignsnapshots::testing::SnapshotStoreTest {
 protected:
  void SetUp() override {
    SnapshotStoreTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function. This one must
    // stop by itself before it uses the store.
    if (IsSkipped() || HasFatalFailure()) return;
    creds_->SetPassword("pw-1");
    live_->lists[std::string(kReservationMailKind)] = {Tpl("storno"), Tpl("abholbereit")};
    // Deliberately empty, so that the tests can tell a stored empty list from a list that is
    // absent.
    live_->lists[std::string(kPrescriptionMailKind)] = {};
    cache_ = Cache(store_);
  }

  // Caches built here share the live source, the credentials and the clock, so one over a null
  // store differs from cache_ in its store alone. The callbacks capture the fixture, which has to
  // outlive the cache.
  std::shared_ptr<CachedMailTemplates> Cache(
      std::shared_ptr<const foreignsnapshots::ForeignSnapshotStore> store) {
    return std::make_shared<CachedMailTemplates>(CachedMailTemplatesOptions{
        .source = live_,
        .identity = [this](const ctx::Context& c, const tenant::ID& t) { return Identity(c, t); },
        .snapshots = std::move(store),
        .now = [this] { return now_; }});
  }
  // Host, email and password all enter the digest, so changing the password alone is enough to
  // address another snapshot.
  errs::Result<sourceid::Digest> Identity(const ctx::Context& c, const tenant::ID& t) {
    KV_ASSIGN_OR_RETURN(telemedicine::Credentials creds, creds_->TelemedicineCredentials(c, t));
    return scope_.Sum("dashboard-ui", creds.host, creds.email, creds.password.Bytes());
  }
  // Goes round the cache to the repository, under the identity of the moment. A failed load
  // becomes its message in angle brackets, which cannot be mistaken for a JSON payload in the
  // comparisons.
  std::string StoredPayload() {
    auto stored =
        repo_->LoadSource(ctx_, kNord, fc::Key::kMailTemplates, Identity(ctx_, kNord).value());
    return stored ? stored->payload : "<" + stored.error().Message() + ">";
  }
  std::vector<std::string> Ids(std::string_view kind) {
    auto got = cache_->MailTemplates(ctx_, kNord, kind);
    // A failed read also leaves the returned list empty, so it is reported here; otherwise a test
    // that expects no ids would pass on an error.
    EXPECT_TRUE(got) << got.error().Message();
    std::vector<std::string> out;
    if (got) {
      for (const Template& t : *got) out.push_back(t.id);
    }
    return out;
  }

  sourceid::Scope scope_ = telemedicine::dashboardtest::TestScope();
  std::shared_ptr<telemedicine::dashboardtest::TestCredentials> creds_ =
      std::make_shared<telemedicine::dashboardtest::TestCredentials>("dashboard.example");
  std::shared_ptr<ScriptedTemplates> live_ = std::make_shared<ScriptedTemplates>();
  clock::Instant now_ = clock::ParseRFC3339("2026-08-15T09:00:00Z").value();
  std::shared_ptr<CachedMailTemplates> cache_;
};

TEST_F(CachedMailTemplatesTest, ReadsOnlyTheStoredSnapshotOfTheKnownKinds) {
  // The kind is matched exactly, so near misses such as a capital letter or a trailing space are
  // refused.
  for (std::string_view kind : {"Reservation", "", "prescription", "partnerprescription "}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(CodeOf(cache_->MailTemplates(ctx_, kNord, kind)), "request.invalid_parameter");
  }
  EXPECT_EQ(CodeOf(cache_->MailTemplates(ctx_, kNord, kReservationMailKind)), "data.snapshot_cold");
  EXPECT_EQ(CodeOf(Cache(nullptr)->MailTemplates(ctx_, kNord, kReservationMailKind)),
            "data.snapshot_cold");
  // Neither a refused kind nor a cold read may fall back to the live source.
  EXPECT_EQ(live_->reads, 0);

  ASSERT_EQ(CodeOf(cache_->Refresh(ctx_, kNord)), "ok");
  // One read for each of the two kinds.
  EXPECT_EQ(live_->reads, 2);
  EXPECT_EQ(Ids(kReservationMailKind), (std::vector<std::string>{"storno", "abholbereit"}));
  // No partner prescription templates is an empty answer, not a cold one.
  auto none = cache_->MailTemplates(ctx_, kNord, kPrescriptionMailKind);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
  // Pins the payload byte for byte: the order of the list is kept, and the empty kind is written
  // as [] instead of being left out.
  EXPECT_EQ(StoredPayload(),
            R"({"reservation":[{"id":"storno","key":"storno","name":"Vorlage","subject":"Betreff",)"
            R"("text":"Text"},{"id":"abholbereit","key":"abholbereit","name":"Vorlage",)"
            R"("subject":"Betreff","text":"Text"}],"prescription":[]})");
  EXPECT_EQ(live_->reads, 2);  // reads never reach the partner

  // A snapshot without the kind's list is cold for that kind only.
  ASSERT_TRUE(
      repo_->ReplaceSource(ctx_, kNord, fc::Key::kMailTemplates, Identity(ctx_, kNord).value(),
                           fc::Snapshot{.fetched_at = now_, .payload = R"({"reservation":[]})"}));
  EXPECT_EQ(CodeOf(cache_->MailTemplates(ctx_, kNord, kPrescriptionMailKind)),
            "data.snapshot_cold");
  // The list is present but empty in the payload just written, so this kind answers with no
  // templates.
  EXPECT_EQ(Ids(kReservationMailKind), std::vector<std::string>{});
}

TEST_F(CachedMailTemplatesTest, ABrokenListIsRefusedAndTheOlderSnapshotStays) {
  ASSERT_EQ(CodeOf(cache_->Refresh(ctx_, kNord)), "ok");
  std::string before = StoredPayload();
  Template long_subject = Tpl("lang");
  long_subject.subject.assign(1001, 'x');
  Template long_text = Tpl("lang");
  long_text.text.assign(100001, 'x');
  // Both fields sit exactly on their limits and must pass, while the two templates above are each
  // one byte over in a single field.
  Template at_limits = Tpl("grenze");
  at_limits.subject.assign(1000, 'x');
  at_limits.text.assign(100000, 'x');
  struct Case {
    std::string name;
    std::string kind;
    TemplateList list;
    std::string want;
  };
  // The faults are spread over both kinds, so a bad list is shown to stop the refresh whether it
  // is read first or second. Ids that differ only in case count as different.
  const std::vector<Case> cases = {
      {"repeated id", "reservation", {Tpl("a"), Tpl("b"), Tpl("a")}, "partner.unexpected_response"},
      {"ids differing in case", "reservation", {Tpl("a"), Tpl("A")}, "ok"},
      {"blank name", "partnerprescription", {Tpl("a", " \t")}, "partner.unexpected_response"},
      {"blank id", "reservation", {Tpl(" ")}, "partner.unexpected_response"},
      {"long subject", "reservation", {long_subject}, "partner.unexpected_response"},
      {"long text", "partnerprescription", {long_text}, "partner.unexpected_response"},
      {"at the limits", "reservation", {at_limits}, "ok"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Both lists are reset before each case, so the broken list of an earlier case cannot cause
    // the refusal of a later one. Just one kind is then replaced.
    live_->lists[std::string(kReservationMailKind)] = {Tpl("storno"), Tpl("abholbereit")};
    live_->lists[std::string(kPrescriptionMailKind)] = {};
    live_->lists[tc.kind] = tc.list;
    EXPECT_EQ(CodeOf(cache_->Refresh(ctx_, kNord)), tc.want);
    if (tc.want == "ok") {
      // An accepted list becomes the new baseline. This works because each accepted case differs
      // from what was stored before it: first the ids "a" and "A", later "grenze".
      EXPECT_NE(StoredPayload(), before);
      before = StoredPayload();
    } else {
      EXPECT_EQ(StoredPayload(), before);
      // The older snapshot must remain readable through the cache, not merely present in the
      // repository.
      EXPECT_TRUE(cache_->MailTemplates(ctx_, kNord, kReservationMailKind));
    }
  }
  // A failing dashboard stores nothing either.
  ASSERT_TRUE(cache_->Refresh(ctx_, kNord));
  const std::string good = StoredPayload();
  live_->fails = apperr::New("partner.unreachable");
  // The live source's error comes back under its own code, not turned into a code of the cache.
  EXPECT_EQ(CodeOf(cache_->Refresh(ctx_, kNord)), "partner.unreachable");
  EXPECT_EQ(StoredPayload(), good);
}

TEST_F(CachedMailTemplatesTest, CredentialsDecideTheSnapshot) {
  ASSERT_EQ(CodeOf(cache_->Refresh(ctx_, kNord)), "ok");
  // A password change addresses another snapshot: cold until refreshed.
  creds_->SetPassword("pw-2");
  EXPECT_EQ(CodeOf(cache_->MailTemplates(ctx_, kNord, kReservationMailKind)), "data.snapshot_cold");
  ASSERT_EQ(CodeOf(cache_->Refresh(ctx_, kNord)), "ok");
  EXPECT_EQ(Ids(kReservationMailKind).size(), 2u);

  // A change while the dashboard is read stores nothing under either.
  live_->lists[std::string(kReservationMailKind)] = {Tpl("neu")};
  // The refresh takes its first digest under "pw-2" and its second under "pw-3", so the comparison
  // fails after both lists were read.
  live_->between = [this] { creds_->SetPassword("pw-3"); };
  EXPECT_EQ(CodeOf(cache_->Refresh(ctx_, kNord)), "order.source_mismatch");
  live_->between = nullptr;
  // The credentials are now "pw-3", and nothing may have been stored for them.
  EXPECT_EQ(CodeOf(cache_->MailTemplates(ctx_, kNord, kReservationMailKind)), "data.snapshot_cold");
  // Going back to the earlier password finds its snapshot again. Two ids prove that it is the old
  // one, since the abandoned refresh had read only "neu".
  creds_->SetPassword("pw-2");
  EXPECT_EQ(Ids(kReservationMailKind).size(), 2u);

  // Without credentials nothing is read.
  const errs::Error gone = apperr::New("partner.not_configured");
  creds_->Fail(gone);
  // Both calls below fail on the identity, which comes before any use of the source, so the count
  // has to stand still.
  const int reads = live_->reads;
  EXPECT_EQ(CodeOf(cache_->MailTemplates(ctx_, kNord, kReservationMailKind)),
            "partner.not_configured");
  EXPECT_EQ(CodeOf(cache_->Refresh(ctx_, kNord)), "partner.not_configured");
  EXPECT_EQ(live_->reads, reads);
}

TEST_F(CachedMailTemplatesTest, TheDemonstrationReadsLiveAndIsNeverRefreshed) {
  auto got = cache_->MailTemplates(ctx_, tenant::Demo(), kReservationMailKind);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), 2u);
  EXPECT_EQ(live_->reads, 1);
  // The kind is checked ahead of the demonstration branch, so live reading does not let another
  // spelling through.
  EXPECT_EQ(CodeOf(cache_->MailTemplates(ctx_, tenant::Demo(), "Reservation")),
            "request.invalid_parameter");
  // Succeeds without doing anything: the read count on the next line is still the one from the
  // first call.
  EXPECT_EQ(CodeOf(cache_->Refresh(ctx_, tenant::Demo())), "ok");
  EXPECT_EQ(live_->reads, 1);
  // The demonstration branch leaves before the identity is computed, so the credentials are never
  // asked for.
  EXPECT_EQ(creds_->Reads(), 0);

  // Without a store a refresh reads but cannot keep anything.
  EXPECT_EQ(CodeOf(Cache(nullptr)->Refresh(ctx_, kNord)), "internal.unavailable");
}

// A backend chosen for the pharmacy, or none.
TEST(SetupMailTemplatesTest, AsksTheChosenBackend) {
  const ctx::Context c = ctx::Background();
  ScriptedTemplates backend;
  backend.lists["reservation"] = {Tpl("storno")};
  const errs::Error refused = apperr::New("authz.forbidden");
  struct Case {
    std::string name;
    MailBackendFunc choose;
    std::string want;
  };
  // A null pointer and a failure are different outcomes: the first means a backend without
  // templates and gets internal.unavailable, the second keeps the code the choice gave.
  const std::vector<Case> cases = {
      {"backend with templates",
       [&](const ctx::Context&, const tenant::ID&)
           -> errs::Result<telemedicine::MailTemplateSource*> { return &backend; },
       "ok"},
      {"backend without templates",
       [](const ctx::Context&,
          const tenant::ID&) -> errs::Result<telemedicine::MailTemplateSource*> { return nullptr; },
       "internal.unavailable"},
      {"choice fails",
       [&](const ctx::Context&, const tenant::ID&)
           -> errs::Result<telemedicine::MailTemplateSource*> { return errs::Fail(refused); },
       "authz.forbidden"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = SetupMailTemplates(c, tc.choose, kNord, "reservation");
    EXPECT_EQ(CodeOf(got), tc.want);
    if (got) {
      EXPECT_EQ(got->size(), 1u);
    }
  }
}

// The source remembers which pharmacy it was asked for.
class RecordingTemplates final : public telemedicine::MailTemplateSource {
 public:
  errs::Result<TemplateList> MailTemplates(const ctx::Context&, const tenant::ID& pharmacy,
                                           std::string_view) override {
    asked.push_back(pharmacy.String());
    return TemplateList{Tpl("storno")};
  }
  std::vector<std::string> asked;
};

TEST(ServerMailTemplatesTest, ServesThePharmacyTheServerHoldsDataFor) {
  const ctx::Context c = ctx::Background();
  using servermanagement::LoadedInstallation;
  // Without a name the tenant keeps its default value, which stands for a server that holds no
  // pharmacy.
  const auto loaded = [](std::string_view pharmacy, bool demo, bool bound) {
    LoadedInstallation l;
    if (!pharmacy.empty()) l.installation.tenant = tenant::ParseScope(pharmacy).value();
    l.installation.demo = demo;
    l.bound = bound;
    return l;
  };
  struct Case {
    std::string name;
    LoadedInstallation data;
    std::string want;
  };
  // The refusals start from a usable installation and spoil one condition each. "nord" passes when
  // bound, fails when unbound, and fails when the demonstration flag is set, because flag and
  // tenant must agree.
  const std::vector<Case> cases = {
      {"bound pharmacy", loaded("nord", false, true), "ok"},
      {"staging before the binding", loaded("vododedi-staging", false, false), "ok"},
      {"unbound pharmacy", loaded("nord", false, false), "setup.incomplete"},
      {"demonstration", loaded("demo", true, true), "ok"},
      {"demo pharmacy without the demonstration flag", loaded("demo", false, true),
       "setup.incomplete"},
      {"demonstration flag on another pharmacy", loaded("nord", true, true), "setup.incomplete"},
      {"platform scope", loaded("__platform__", false, true), "setup.incomplete"},
      {"no pharmacy", loaded("", false, true), "setup.incomplete"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh source for each case, so its record holds only what this case asked.
    auto source = std::make_shared<RecordingTemplates>();
    ServerMailTemplates server(
        {.bound = [&](const ctx::Context&) -> errs::Result<LoadedInstallation> { return tc.data; },
         .source = source});
    EXPECT_EQ(CodeOf(server.MailTemplates(c, "reservation")), tc.want);
    // A refused installation must not reach the source at all, and an accepted one asks once, for
    // exactly the installation's tenant.
    const std::vector<std::string> asked =
        tc.want == "ok" ? std::vector<std::string>{tc.data.installation.tenant.String()}
                        : std::vector<std::string>{};
    EXPECT_EQ(source->asked, asked);
  }
  EXPECT_EQ(CodeOf(ServerMailTemplates({}).MailTemplates(c, "reservation")),
            "internal.unavailable");
  const errs::Error broken = apperr::New("internal.unavailable");
  ServerMailTemplates failing(
      {.bound = [&](const ctx::Context&) -> errs::Result<LoadedInstallation> {
         return errs::Fail(broken);
       },
       .source = std::make_shared<RecordingTemplates>()});
  auto failed = failing.MailTemplates(c, "reservation");
  ASSERT_FALSE(failed);
  // The code alone would prove nothing, as a server without wiring also answers
  // internal.unavailable. Comparing the error itself shows that the binding's failure came
  // through.
  EXPECT_TRUE(errs::Is(failed.error(), broken));
}

TEST(ServerMailTemplatesTest, ReadsUnderTheDataGate) {
  // The reader's context ends the moment it waits behind the writer.
  auto [waiting, cancel] = ctx::WithCancel(ctx::Background());
  // Cancelling from the gate's own callback needs neither a sleep nor a second thread. The blocked
  // read runs on the thread that holds the writer, so without the cancellation it would wait for
  // itself.
  auto gate = std::make_shared<servermanagement::DataGate>([&cancel](bool writer) {
    if (!writer) cancel();
  });
  auto source = std::make_shared<RecordingTemplates>();
  int bindings = 0;
  ServerMailTemplates server(
      {.bound = [&](const ctx::Context&) -> errs::Result<servermanagement::LoadedInstallation> {
         ++bindings;
         servermanagement::LoadedInstallation l;
         l.installation.tenant = kNord;
         l.bound = bindings > 1;  // the first read finds the server unbound
         return l;
       },
       .source = source,
       .gate = gate});
  const ctx::Context c = ctx::Background();
  {
    auto writer = gate->Acquire(c);
    ASSERT_TRUE(writer);
    // Gives the writer's place back at the end of this block, so the reads after it can enter.
    servermanagement::GateHold hold(std::move(*writer));
    auto blocked = server.MailTemplates(waiting, "reservation");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(errs::Is(blocked.error(), ctx::kCanceled));
    // The gate comes before the binding, so a read that never got in has not looked at the
    // installation either.
    EXPECT_EQ(bindings, 0);
  }
  // A refusal gives the gate back as well as an answer does.
  EXPECT_EQ(CodeOf(server.MailTemplates(c, "reservation")), "setup.incomplete");
  // This is the second binding read, which reports the pharmacy as bound. The cancelled call did
  // not count, as it never reached the binding.
  EXPECT_EQ(CodeOf(server.MailTemplates(c, "reservation")), "ok");
  // Generous: a leaked hold would end this wait, not hang the test.
  auto [bounded, stop] = ctx::WithTimeout(c, std::chrono::minutes(2));
  // A writer gets in only once the readers have left, so this succeeds only if both the refused
  // and the answered read released their hold.
  auto writer = gate->Acquire(bounded);
  stop();
  ASSERT_TRUE(writer) << writer.error().Message();
  (*writer)();
  // Of the three reads only the last asked the source; the cancelled and the refused one stopped
  // before it.
  EXPECT_EQ(source->asked, std::vector<std::string>{"nord"});
}

}  // namespace mailtemplatetests
}  // namespace kalvento::services::mailtemplates
