/*
 * Runs the telemedicine worker against the audit repository and store leases on a real database
 * schema, while the prescription source, the automation settings and the pharmacy list are
 * scripted fakes. A test scripts the fakes, drives the worker through RunOnce, Sweep, Run or
 * State, and then compares the returned summary with the audit entries read back. The fixture and
 * the worker share the fakes by pointer, so a change made after the worker is built shows in its
 * next call. The clock stands still, which lets whole audit entries be compared for equality.
 */
#include "internal/integrations/telemedicine/worker.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/simulator.h"
#include "internal/repository/prescriptions/lease.h"
#include "internal/repository/prescriptions/repository.h"
#include "internal/store/lease/store_records.h"
#include "internal/store/sealing/store_cipher.h"
#include "internal/store/storetest/integration/stack.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace {

namespace fx = domain::prescriptions::fixtures;
using std::chrono::seconds;

const tenant::ID kA = tenant::MustParse("apotheke-a");
const tenant::ID kB = tenant::MustParse("apotheke-b");

class FakeSettings : public AutomationSettings {
 public:
  std::map<tenant::ID, Automation> automation;
  // An entry here wins over one in automation for the same tenant, so a test can break a
  // pharmacy's settings without removing them.
  std::map<tenant::ID, errs::Error> failures;
  errs::Result<Automation> PrescriptionAutomation(const ctx::Context&,
                                                  const tenant::ID& tenant) override {
    if (auto f = failures.find(tenant); f != failures.end()) return errs::Fail(f->second);
    auto a = automation.find(tenant);
    // A tenant without an entry gets a default Automation and no error, so tests must set enabled
    // explicitly where a cycle is to run.
    return a == automation.end() ? Automation{} : a->second;
  }
};

class FakePharmacies : public PharmacyList {
 public:
  // Handed to the worker in this order; the sweep test relies on it to place the failing pharmacy
  // first.
  std::vector<tenant::ID> ids;
  errs::Result<std::vector<tenant::ID>> Pharmacies(const ctx::Context&) override { return ids; }
};

// The worker over the audit repository and the store's leases on a
// PostgreSQL schema of the test's own; a second stack on the same schema
// stands for another process.
class WorkerTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
    // checked here before st_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    auto audit = repository::prescriptions::New(*st_, now_, {});
    ASSERT_TRUE(audit) << audit.error().Message();
    audit_ = std::move(*audit);
    // The prescriptions in these tests order from this single product, so a test that needs an
    // acceptance only has to add an fx::Rx with a line for "100".
    source_->catalog = {fx::Product("flower", "100", "Flower", "10")};
    settings_->automation[kA] = Automation{.enabled = true};
    pharmacies_->ids = {kA};
  }

  // Each call builds a new lease object, so two leases meet only in the stored records behind
  // their stacks. The 30 minutes are measured with now_, which never advances, so a lease does not
  // run out during a slow test.
  std::shared_ptr<rx::Lease> LeaseOf(store::storetest::integration::Stack& stack) {
    return std::make_shared<repository::prescriptions::StoreLease>(store::lease::New(
        store::lease::NewStoreRecords(*stack.housekeeping), std::chrono::minutes(30), now_,
        [] { return store::sealing::MintLeaseID(); }));
  }

  // Without a source: the scripted source with its refresher.
  std::shared_ptr<Worker> MakeWorker(std::shared_ptr<rx::Source> source = nullptr,
                                     rx::AuthoritativeAcceptanceRefresher* refresher = nullptr) {
    // Source and refresher are replaced together so that both are the same object. A source given
    // without a refresher keeps the null refresher, which the simulator test depends on.
    if (source == nullptr) {
      source = source_;
      refresher = source_.get();
    }
    auto w = NewWorker({.source = std::move(source),
                        .refresher = refresher,
                        .lease = LeaseOf(stack_),
                        .audit = audit_,
                        .settings = settings_,
                        .pharmacies = pharmacies_,
                        .now = now_});
    // A fatal ASSERT needs a void function, so a failed construction is reported here with EXPECT.
    EXPECT_TRUE(w) << w.error().Message();
    return std::move(*w);
  }

  // Entries come back oldest first: tests index attempts from the front and take back() as the
  // latest one.
  std::vector<rx::AuditEntry> Entries(const tenant::ID& t = kA) {
    auto runs = audit_->ListRuns(ctx_, t, 0);
    EXPECT_TRUE(runs) << runs.error().Message();
    // A failed read is already reported by the EXPECT above; the empty list lets the calling test
    // go on to its own checks.
    return runs.value_or(std::vector<rx::AuditEntry>{});
  }

  // Comparing a whole count map with this one also proves that no second reason was counted.
  static rx::ReasonCounts One(std::string_view reason) { return {{rx::Reason(reason), 1}}; }

  const clock::Instant at_ = clock::ParseRFC3339("2026-08-15T09:00:00Z").value();
  clock::NowFunc now_ = [this] { return at_; };
  std::shared_ptr<repository::prescriptions::Repository> audit_;
  std::shared_ptr<fx::RefreshingSource> source_ = std::make_shared<fx::RefreshingSource>();
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  std::shared_ptr<FakePharmacies> pharmacies_ = std::make_shared<FakePharmacies>();
};

TEST_F(WorkerTest, NewWorkerNamesTheFirstMissingInput) {
  // The refresher is left out on purpose: the first assertion shows that a worker can be built
  // without one.
  WorkerOptions all{.source = source_,
                    .lease = LeaseOf(stack_),
                    .audit = audit_,
                    .settings = settings_,
                    .pharmacies = pharmacies_,
                    .now = now_};
  ASSERT_TRUE(NewWorker(all));
  struct Case {
    std::function<void(WorkerOptions&)> drop;
    const char* text;
  };
  // The first case clears all the options and still expects the upstream to be named, which pins
  // the order of the checks. Each later case drops a single input from an otherwise complete set.
  const Case cases[] = {
      {[](WorkerOptions& o) { o = {}; }, "telemedicine: the worker needs an upstream"},
      {[](WorkerOptions& o) { o.lease = nullptr; }, "telemedicine: the worker needs a lease"},
      {[](WorkerOptions& o) { o.audit = nullptr; }, "telemedicine: the worker needs an audit"},
      {[](WorkerOptions& o) { o.settings = nullptr; },
       "telemedicine: the worker needs the pharmacy's switch"},
      {[](WorkerOptions& o) { o.pharmacies = nullptr; },
       "telemedicine: the worker needs the list of pharmacies"},
      {[](WorkerOptions& o) { o.now = nullptr; }, "telemedicine: the worker needs a clock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Works on a copy, so what one case drops is present again in the next.
    WorkerOptions o = all;
    c.drop(o);
    auto w = NewWorker(o);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().Message(), c.text);
  }
}

TEST_F(WorkerTest, IntervalDefaultsAndHasAFloor) {
  auto worker = MakeWorker();
  // Zero stands for "not set" and gives 300 seconds. Other values below 60 seconds are raised to
  // 60, so 30 and -5 both end there, while 90 passes unchanged.
  const std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> cases[] = {
      {seconds(0), seconds(300)},
      {seconds(30), seconds(60)},
      {seconds(-5), seconds(60)},
      {seconds(90), seconds(90)},
  };
  for (const auto& [set, want] : cases) {
    // The same worker answers for each value, so the interval has to be read from the settings on
    // each call and not once at construction.
    settings_->automation[kA].interval = set;
    EXPECT_EQ(worker->Interval(ctx_, kA).value(), want) << set.count();
  }
  // The 90 seconds of the last case are still set; the fake's failure takes precedence and its
  // message must arrive without a prefix.
  settings_->failures[kA] = errs::New("settings down");
  EXPECT_EQ(worker->Interval(ctx_, kA).error().Message(), "settings down");
}

TEST_F(WorkerTest, ChoosesTheMailTemplateOfTheAcceptance) {
  struct Case {
    const char* name;
    Automation automation;
    const char* want;
  };
  // With nothing configured the confirmation template is used, and a policy that mails the
  // customer keeps it. An id set by the pharmacy replaces it after trimming: "  EIGENES " is sent
  // as "EIGENES".
  const Case cases[] = {
      {"nothing set", {.enabled = true}, "PRESCRIPTION_STATUS_CONFIRMED"},
      {"no mail to the customer",
       {.enabled = true, .mail = rx::MailPolicy{.to_customer = false, .bcc_pharmacy = true}},
       ""},
      {"a subject of its own", {.enabled = true, .mail_subject = "Betreff"}, ""},
      {"mail to the customer",
       {.enabled = true, .mail = rx::MailPolicy{.to_customer = true, .bcc_pharmacy = false}},
       "PRESCRIPTION_STATUS_CONFIRMED"},
      {"trimmed id", {.enabled = true, .mail_template_id = "  EIGENES "}, "EIGENES"},
  };
  auto worker = MakeWorker();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_->automation[kA] = c.automation;
    // Cleared so that the size check below counts this case's write alone.
    source_->writes.clear();
    // The audit and the store live on across the cases, so each one brings a new prescription,
    // rx-1 to rx-5, that no earlier cycle has accepted.
    source_->prescriptions = {fx::Rx("rx-" + std::to_string(++n), {fx::Line("100", "1")})};
    const RunOutcome run = worker->RunOnce(ctx_, kA);
    ASSERT_FALSE(run.err) << run.err.Message();
    ASSERT_EQ(source_->writes.size(), 1u);
    EXPECT_EQ(source_->writes[0].mail_template_id, c.want);
  }
}

TEST_F(WorkerTest, RecordsWhyNoCycleRan) {
  // Test mode wins over the mode.
  source_->caps = {.mode = "other", .test_mode = true};
  auto worker = MakeWorker();
  RunOutcome run = worker->RunOnce(ctx_, kA);
  ASSERT_FALSE(run.err) << run.err.Message();
  EXPECT_EQ(run.summary.reasons, One(rx::kReasonTestMode));
  // Test mode is decided from the capabilities alone, before a prescription is read.
  EXPECT_EQ(source_->prescription_reads, 0);

  // The demonstration's simulator never runs a cycle.
  std::shared_ptr<Simulator> demo = NewSimulator({.capabilities = {.mode = "demo"}}).value();
  auto demo_worker = MakeWorker(demo);
  // Neither sweep reports an error, yet each leaves one audit entry with kReasonSourceUnsupported;
  // these are entries 1 and 2 below.
  EXPECT_FALSE(demo_worker->Sweep(ctx_));
  EXPECT_FALSE(demo_worker->Sweep(ctx_));
  EXPECT_EQ(demo->PrescriptionReads(), 0);

  // Switched off: nothing at all.
  settings_->automation[kA].enabled = false;
  // A switched-off pharmacy gives an empty summary and no audit entry, so the count below stays at
  // 3: one from test mode and two from the sweeps.
  run = worker->RunOnce(ctx_, kA);
  EXPECT_FALSE(run.err);
  EXPECT_EQ(run.summary, rx::CycleSummary{});

  const std::vector<rx::AuditEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  // Comparing the whole entry shows that found and accepted kept their defaults as well.
  EXPECT_EQ(entries[0], (rx::AuditEntry{.at = at_, .reasons = One(rx::kReasonTestMode)}));
  EXPECT_EQ(entries[1].reasons, One(rx::kReasonSourceUnsupported));
  EXPECT_EQ(entries[2].reasons, One(rx::kReasonSourceUnsupported));

  EXPECT_EQ(worker->RunOnce(ctx_, tenant::ID{}).err, kErrPharmacyRequired);
}

// An acceptance leaves its own audit entry before the cycle's summary is written, so two
// prescriptions give three entries: attempt, attempt, summary.
TEST_F(WorkerTest, EachAcceptanceIsAttemptedInTheAuditBeforeTheSummary) {
  source_->prescriptions = {fx::Rx("rx-1", {fx::Line("100", "1")}),
                            fx::Rx("rx-2", {fx::Line("100", "1")})};
  auto worker = MakeWorker();
  const RunOutcome run = worker->RunOnce(ctx_, kA);
  ASSERT_FALSE(run.err) << run.err.Message();
  EXPECT_EQ(run.summary.accepted, 2);
  const std::vector<rx::AuditEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  const rx::AuditEntry attempt{
      .at = at_, .found = 1, .accepted = 0, .reasons = One(rx::kReasonAcceptanceAttempted)};
  // Both attempts equal the same value because an attempt counts its own prescription, found = 1
  // and accepted = 0, and not a running total. Only the summary carries the totals of 2.
  EXPECT_EQ(entries[0], attempt);
  EXPECT_EQ(entries[1], attempt);
  EXPECT_EQ(entries[2], (rx::AuditEntry{.at = at_,
                                        .found = 2,
                                        .accepted = 2,
                                        .reasons = {{rx::Reason(rx::kReasonAccepted), 2}}}));
}

TEST_F(WorkerTest, SimulatorOfModeInterimIsAccepted) {
  std::map<tenant::ID, std::vector<rx::Prescription>> rows{
      {kA, {fx::Rx("rx-1", {fx::Line("100", "1")})}}};
  std::map<tenant::ID, std::vector<rx::CatalogProduct>> catalogue{
      {kA, {fx::Product("flower", "100", "Flower", "10")}}};
  std::shared_ptr<Simulator> sim =
      NewSimulator({.prescriptions = rows, .catalogue = catalogue}).value();
  // The simulator's re-read is used only where it is named to the worker.
  const RunOutcome unnamed = MakeWorker(sim, nullptr)->RunOnce(ctx_, kA);
  ASSERT_FALSE(unnamed.err) << unnamed.err.Message();
  EXPECT_EQ(unnamed.summary.reasons, One(rx::kReasonRevalidationFailed));
  EXPECT_TRUE(sim->Writes().empty());

  // The refresher is passed as a plain pointer to the object that is also the source; sim keeps it
  // alive here. The temporary worker lasts until the end of the full expression, which covers
  // RunOnce.
  const RunOutcome run = MakeWorker(sim, sim.get())->RunOnce(ctx_, kA);
  ASSERT_FALSE(run.err) << run.err.Message();
  EXPECT_EQ(run.summary.accepted, 1);
  ASSERT_EQ(sim->Writes().size(), 1u);
  EXPECT_EQ(sim->Writes()[0].status.String(), "confirmed");
}

TEST_F(WorkerTest, LeaseHeldByAnotherProcessIsRecorded) {
  auto other = OpenOther();
  ASSERT_TRUE(other) << other.error().Message();
  source_->prescriptions = {fx::Rx("rx-1", {fx::Line("100", "1")})};
  auto worker = MakeWorker();
  RunOutcome inner;
  // The other stack's lease is held for as long as the callback runs, so calling the worker inside
  // it guarantees the conflict without threads or sleeps. It must use the same pharmacy and
  // rx::kLeaseName, since a different pair would not collide.
  const rx::LeaseRun held = LeaseOf(*other)->RunExclusive(
      ctx_, kA, rx::kLeaseName, [&](const ctx::Context&) -> errs::Result<void> {
        inner = worker->RunOnce(ctx_, kA);
        return {};
      });
  // Without this check a lease that was never obtained would leave inner at its defaults and blur
  // the cause of the failures below.
  ASSERT_TRUE(held.ran);
  ASSERT_FALSE(inner.err) << inner.err.Message();
  // A lease held elsewhere is a normal outcome: no error, one recorded reason, and no write
  // although rx-1 is ready to be accepted.
  EXPECT_EQ(inner.summary.reasons, One(rx::kReasonLeaseUnavailable));
  EXPECT_TRUE(source_->writes.empty());
  EXPECT_EQ(Entries().back().reasons, One(rx::kReasonLeaseUnavailable));
}

TEST_F(WorkerTest, SweepGoesOnPastAFailingPharmacy) {
  pharmacies_->ids = {kA, kB};
  settings_->failures[kA] = errs::New("settings of A unreadable");
  settings_->automation[kB] = Automation{.enabled = true};
  source_->prescriptions = {fx::Rx("rx-1", {fx::Line("100", "1")})};
  auto worker = MakeWorker();
  // A comes first in the list and fails, B is still processed, and A's error is returned once the
  // sweep is over. A leaves no audit entry because its settings could not be read.
  const errs::Error err = worker->Sweep(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "settings of A unreadable");
  EXPECT_TRUE(Entries(kA).empty());
  ASSERT_FALSE(Entries(kB).empty());
  EXPECT_EQ(Entries(kB).back().accepted, 1);

  // A context that ended stops the sweep before the next pharmacy.
  auto [done, cancel] = ctx::WithCancel(ctx_);
  cancel();
  // A's settings still fail at this point, so getting the context's error instead shows that the
  // context is consulted before A is tried.
  EXPECT_EQ(worker->Sweep(done), ctx::kCanceled);
}

TEST_F(WorkerTest, StateShowsTheRunningCycle) {
  source_->prescriptions = {fx::Rx("rx-1", {fx::Line("100", "1")})};
  auto worker = MakeWorker();
  std::optional<rx::PrescriptionAutomationState> during;
  // The hook runs inside the cycle just before the status is written, which is the moment at which
  // the attempt is recorded and the summary is not.
  source_->before_write = [&](const rx::StatusUpdate&) {
    // Another request reads the state while the cycle is held here.
    std::thread reader([&] {
      auto s = worker->State(ctx_, kA);
      // Only a successful answer is stored; a failed State shows up as the missing value asserted
      // after the run.
      if (s) during = *s;
    });
    // The cycle waits here for the reader, so a State that itself waited for the cycle to end
    // would hang the test. The join also orders the write to during before the checks that read
    // it.
    reader.join();
  };
  ASSERT_FALSE(worker->RunOnce(ctx_, kA).err);
  ASSERT_TRUE(during.has_value());
  EXPECT_TRUE(during->running);
  EXPECT_TRUE(during->enabled);
  EXPECT_EQ(during->capabilities.mode, "interim");
  EXPECT_EQ(during->entries.size(), 1u);  // the attempt

  auto after = worker->State(ctx_, kA);
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_FALSE(after->running);
  // The summary has joined the attempt, which makes two entries for one accepted prescription.
  EXPECT_EQ(after->entries.size(), 2u);
  EXPECT_EQ(worker->State(ctx_, tenant::ID{}).error(), kErrPharmacyRequired);
}

TEST_F(WorkerTest, RunSweepsPerTickUntilTheQueueCloses) {
  auto demo = NewSimulator({.capabilities = {.mode = "demo"}});
  ASSERT_TRUE(demo);
  // With the demo simulator each sweep leaves exactly one audit entry, so counting entries counts
  // sweeps.
  auto worker = MakeWorker(std::move(*demo));
  TickQueue ticks;
  ASSERT_TRUE(ticks.Push(at_));
  // The same instant is pushed twice on purpose: equal ticks are not merged.
  ASSERT_TRUE(ticks.Push(at_));
  ticks.Close();
  EXPECT_FALSE(ticks.Push(at_));
  // Closing refuses new ticks but keeps the queued ones, so Run performs both sweeps and then ends
  // without an error.
  EXPECT_FALSE(worker->Run(ctx_, ticks));
  EXPECT_EQ(Entries().size(), 2u);

  // A context that ends while Run waits ends it with the context's error.
  TickQueue idle;
  auto [c, cancel] = ctx::WithCancel(ctx_);
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel();
  });
  // Nothing is pushed to idle and it is not closed, so only the cancelled context can end this
  // call.
  EXPECT_EQ(worker->Run(c, idle), ctx::kCanceled);
  // Needed on leaving the test: destroying a thread that is still joinable terminates the program.
  canceller.join();
}

}  // namespace
}  // namespace kalvento::integrations::telemedicine
