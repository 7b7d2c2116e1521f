/*
 * Runs the print client against a fake clock and a scripted bench, so a 60 s budget passes without
 * real waiting. The fixture hands the client a clock function and a sleep function that share one
 * FakeClock: each sleep is recorded in `waits` and, if the context is still alive, moves the time
 * by that much. The bench counts submissions and polls, and the tests read those counts to tell
 * what was sent from what was held back. Because the client remembers accepted jobs, a test that
 * prints several unrelated jobs gives each its own copy count, which changes the job's key.
 */
#include "internal/integrations/printclient/client.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::printclient {
namespace printclienttest {

using domain::printing::DeviceJob;
namespace stations = domain::stations;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A clock that only the test's sleeps move.
class FakeClock {
 public:
  clock::Instant Now() KV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    return now_;
  }
  void Advance(std::chrono::nanoseconds d) KV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    now_ += d;
  }

 private:
  sync::Mutex mu_;
  // A fixed start makes runs repeatable; the tests compare differences between instants, not this
  // value.
  clock::Instant now_ KV_GUARDED_BY(mu_) = clock::Instant(seconds(1'800'000'000));
};

// A bench that answers submissions from a script (the last answer repeats)
// and job states from a function of the poll number.
class ScriptedBench final : public JobQueue {
 public:
  // The count goes up before the script is asked, so the first poll is number 1. Without a state
  // function a job counts as printed on its first poll.
  errs::Result<JobState> Job(const ctx::Context&, const DeviceJob&, const Ticket&) override {
    ++polls;
    return state ? state(polls) : errs::Result<JobState>(JobState::kPrinted);
  }
  // The hook runs before the answer is chosen, so a test can let time pass as if the submission
  // itself had taken it.
  errs::Result<Ticket> Submit(const ctx::Context&, const DeviceJob&) override {
    ++submits;
    if (on_submit) on_submit();
    if (answers.empty()) return Ticket{"job-1"};
    errs::Result<Ticket> r = answers.front();
    // The last answer stays in the queue. A script of one failure therefore stands for a bench
    // that fails at each attempt, while {lost, lost, ticket} fails twice and then succeeds for
    // good.
    if (answers.size() > 1) answers.pop_front();
    return r;
  }

  std::deque<errs::Result<Ticket>> answers;
  std::function<errs::Result<JobState>(int)> state;
  std::function<void()> on_submit;
  int submits = 0;
  int polls = 0;
};

// Is both the queue and the inventory, to show that the client lists through the pointer it is
// given and does not find out by itself that its bench could list.
class ListingBench final : public JobQueue, public Inventory {
 public:
  errs::Result<JobState> Job(const ctx::Context&, const DeviceJob&, const Ticket&) override {
    return JobState::kPrinted;
  }
  errs::Result<Ticket> Submit(const ctx::Context&, const DeviceJob&) override {
    return Ticket{"1"};
  }
  errs::Result<domain::printing::Inventory> Printers(const ctx::Context&,
                                                     const tenant::ID&) override {
    return domain::printing::Inventory{.reachable = true,
                                       .printers = {{.name = "Label", .model = "Kalvento"}}};
  }
};

// Each call builds an equal job and so an equal key: printing it twice is a repeat, and changing
// one field makes it a different job.
DeviceJob LabelJob() {
  return DeviceJob{
      .tenant = tenant::MustParse("nord"),
      .printer = "Label",
      .copies = 2,
      .document = {.name = "etikett-A-1",
                   .format = "application/pdf",
                   .bytes = "%PDF-1.4 Etikett A-1"},
      .paper = stations::PaperSize::kLabel59x102,
      .scale = stations::PrintScale::kFit,
      .orientation = stations::PrintOrientation::kPortrait,
  };
}

class PrintClientTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(false); }

  // Replaces the client, and with it the memory of accepted jobs; the bench, the clock and the
  // recorded waits carry on.
  void Build(bool single) {
    client = Client::New(
                 bench, nullptr, [this] { return clock.Now(); },
                 [this](const ctx::Context& c, std::chrono::nanoseconds d) {
                   // Recorded before the context is checked, so a wait that an ended context cuts
                   // off is listed as well, though it does not move the clock.
                   waits.push_back(d);
                   if (errs::Error err = c.Err()) return err;
                   clock.Advance(d);
                   return errs::Error();
                 },
                 single)
                 .value();
  }

  FakeClock clock;
  std::shared_ptr<ScriptedBench> bench = std::make_shared<ScriptedBench>();
  std::vector<std::chrono::nanoseconds> waits;
  // Declared last and so destroyed first: the client's functions refer to the clock and the waits
  // through the fixture.
  std::unique_ptr<Client> client;
};

TEST(PrintClientKeyTest, KeyIsFixedByEveryFieldAndQuotesTheMedia) {
  // Computed independently over the documented stream of length-prefixed
  // fields.
  EXPECT_EQ(KeyOf(LabelJob()), "e7c91d33966d29d0f0d9715e156f37e9a02be75db4590ebbe304edd3e04150f5");
  EXPECT_EQ(LayoutOf(DeviceJob{.paper = stations::PaperSize::kA4}), R"(1/0/0/"")");

  // Quotes and backslashes are escaped and unprintable characters are written as escapes, so a
  // quote inside a media name cannot be taken for the end of the quoted part.
  struct Quoted {
    std::string media;
    std::string layout;
  } quoted[] = {
      {R"(roll "62")", R"(0/0/0/"roll \"62\"")"},
      {R"(a\b)", R"(0/0/0/"a\\b")"},
      {"a\x1f", R"(0/0/0/"a\x1f")"},
      {"a\u2028", R"(0/0/0/"a\u2028")"},
  };
  for (const Quoted& q : quoted) {
    SCOPED_TRACE(q.media);
    EXPECT_EQ(LayoutOf(DeviceJob{.device_media = q.media}), q.layout);
  }

  const std::string base = KeyOf(LabelJob());
  EXPECT_EQ(base.size(), 64u);
  const std::vector<std::pair<std::string, std::function<void(DeviceJob&)>>> changes = {
      {"tenant", [](DeviceJob& j) { j.tenant = tenant::MustParse("sued"); }},
      {"printer", [](DeviceJob& j) { j.printer = "Office"; }},
      {"copies", [](DeviceJob& j) { j.copies = 3; }},
      {"name", [](DeviceJob& j) { j.document.name = "etikett-A-2"; }},
      {"format", [](DeviceJob& j) { j.document.format = "application/octet-stream"; }},
      {"bytes", [](DeviceJob& j) { j.document.bytes += " "; }},
      {"paper", [](DeviceJob& j) { j.paper = stations::PaperSize::kA4; }},
      {"scale", [](DeviceJob& j) { j.scale = stations::PrintScale::kNoScale; }},
      {"orientation", [](DeviceJob& j) { j.orientation = stations::PrintOrientation::kAuto; }},
      {"media", [](DeviceJob& j) { j.device_media = "roll-62"; }},
      // The length prefix keeps a byte moved between fields apart.
      {"boundary",
       [](DeviceJob& j) {
         j.printer = "Label2";
         j.copies = 0;
       }},
  };
  for (const auto& [field, change] : changes) {
    SCOPED_TRACE(field);
    // Starts from a fresh job each time, so a field missing from the key cannot hide behind an
    // earlier change.
    DeviceJob job = LabelJob();
    change(job);
    EXPECT_NE(KeyOf(job), base);
  }
}

TEST_F(PrintClientTest, RepeatWithinEightSecondsOfAcceptanceIsHeldBack) {
  const auto first = client->Print(ctx::Background(), LabelJob());
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first,
            (Result{.accepted = true, .printed = true, .attempts = 1, .ticket = Ticket{"job-1"}}));

  // One millisecond short of the 8 s window: Print, Dispatch and Send must each hold the job back,
  // and Send reports that as success.
  clock.Advance(milliseconds(7999));
  const auto repeat = client->Print(ctx::Background(), LabelJob());
  ASSERT_TRUE(repeat);
  EXPECT_EQ(*repeat, Result{.deduplicated = true});
  EXPECT_EQ(bench->submits, 1);
  const auto dispatched = client->Dispatch(ctx::Background(), LabelJob());
  ASSERT_TRUE(dispatched);
  EXPECT_TRUE(dispatched->deduplicated);
  EXPECT_TRUE(client->Send(ctx::Background(), LabelJob()));
  EXPECT_EQ(bench->submits, 1);

  // Now exactly 8 s have passed and the window is over, so its end is exclusive. The three repeats
  // held back at 7999 ms must not have renewed it, or this job would be held back too.
  clock.Advance(milliseconds(1));
  const auto again = client->Print(ctx::Background(), LabelJob());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->printed);
  EXPECT_EQ(bench->submits, 2);
}

TEST_F(PrintClientTest, RepeatWhileFollowingIsHeldBackAndAFailedJobIsPrintedAgain) {
  std::optional<errs::Result<Result>> during;
  // Prints the same job from inside the first poll. This works only if the acceptance is recorded
  // before following starts and the client's lock is not held while the bench is asked, since the
  // inner Print takes that lock. The second poll then reports the failure.
  bench->state = [&](int poll) -> errs::Result<JobState> {
    if (poll == 1) {
      during = client->Print(ctx::Background(), LabelJob());
      return JobState::kInProgress;
    }
    return JobState::kFailed;
  };
  const auto failed = client->Print(ctx::Background(), LabelJob());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(errs::Is(failed.error(), kErrJobFailed));
  // Checks first that the inner Print ran at all, then that it succeeded.
  ASSERT_TRUE(during.has_value() && *during);
  EXPECT_TRUE((*during)->deduplicated);
  EXPECT_EQ(bench->submits, 1);

  // The printer did not print it: asked again at once, it is sent again.
  bench->state = nullptr;
  // The 8 s window has not run out, so a second submission shows that the failed job's acceptance
  // was forgotten.
  const auto again = client->Print(ctx::Background(), LabelJob());
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(again->printed);
  EXPECT_EQ(bench->submits, 2);
}

TEST_F(PrintClientTest, SubmissionRetriesOnlyWhatDidNotReachThePrinter) {
  const errs::Error lost = errs::Errorf("%w: connection refused", kErrNotDelivered);
  const errs::Error refused = errs::New("printer: job rejected");

  // Two undelivered attempts and a success use up exactly the three attempts allowed.
  bench->answers = {errs::Fail(lost), errs::Fail(lost), Ticket{"7"}};
  const auto third = client->Print(ctx::Background(), LabelJob());
  ASSERT_TRUE(third) << third.error().Message();
  EXPECT_EQ(third->attempts, 3);
  // The pause grows from 1.5 s before the second attempt to 3.5 s before the third.
  EXPECT_EQ(waits.front(), milliseconds(1500));
  EXPECT_EQ(waits[1], milliseconds(3500));

  DeviceJob other = LabelJob();
  other.copies = 5;
  bench->submits = 0;
  // This failure does not wrap kErrNotDelivered, so it must come back unchanged after one
  // submission.
  bench->answers = {errs::Fail(refused)};
  const auto once = client->Print(ctx::Background(), other);
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error(), refused);
  EXPECT_EQ(bench->submits, 1);

  // Nothing was accepted: the same job asked again at once is sent again.
  bench->answers = {Ticket{"8"}};
  EXPECT_TRUE(client->Print(ctx::Background(), other));
  EXPECT_EQ(bench->submits, 2);

  bench->submits = 0;
  // The single answer repeats, so the third attempt fails too and its own failure is returned,
  // with no deadline joined to it.
  bench->answers = {errs::Fail(lost)};
  other.copies = 6;
  const auto exhausted = client->Print(ctx::Background(), other);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), lost);
  EXPECT_EQ(bench->submits, 3);
}

// A lost connection, a deadline and a cancellation leave open whether the printer has the job, so
// they are marked. A refusal is a definite answer and passes unmarked. The transport failure would
// be retried by the default client; here it must stop after one submission.
TEST_F(PrintClientTest, SingleSubmissionMarksAnAmbiguousFailureAndStops) {
  Build(true);
  const errs::Error lost = errs::Errorf("%w: connection reset", kErrNotDelivered);
  const errs::Error refused = errs::New("printer: job rejected");
  struct Case {
    std::string name;
    errs::Error failure;
    bool marked;
  } cases[] = {
      {"transport", lost, true},
      {"deadline", domain::printing::kErrDeviceTimeout, true},
      {"cancelled", ctx::kCanceled, true},
      {"refusal", refused, false},
  };
  int copies = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench->submits = 0;
    bench->answers = {errs::Fail(c.failure)};
    DeviceJob job = LabelJob();
    // A copy count of its own keeps each case from being a repeat of another.
    job.copies = copies++;
    const auto r = client->Print(ctx::Background(), job);
    ASSERT_FALSE(r);
    EXPECT_EQ(bench->submits, 1);
    // The mark is added in front and the cause stays findable behind it, so callers can still test
    // for either.
    EXPECT_TRUE(errs::Is(r.error(), c.failure));
    EXPECT_EQ(errs::Is(r.error(), kErrMayHaveReached), c.marked);
    if (c.marked) {
      EXPECT_EQ(r.error().Message(),
                "printclient: submission may have reached the printer\n" + c.failure.Message());
    }
  }
}

TEST_F(PrintClientTest, FollowingEndsAcceptedPendingOrUnknown) {
  // A bench that cannot name the job: accepted, neither printed nor pending.
  bench->answers = {Ticket{""}};
  bench->state = [](int) -> errs::Result<JobState> { return errs::Fail(kErrCannotFollow); };
  const auto unnamed = client->Print(ctx::Background(), LabelJob());
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(*unnamed, (Result{.accepted = true, .attempts = 1}));
  // kErrCannotFollow ends the following at once; asking again could not change the answer.
  EXPECT_EQ(bench->polls, 1);

  // A job that never ends, with failures between: pending after the budget.
  bench->answers = {Ticket{"slow"}};
  bench->polls = 0;
  bench->state = [](int poll) -> errs::Result<JobState> {
    // Even polls fail and odd ones report progress: a failed poll must not end the following,
    // because the job may still be printing.
    if (poll % 2 == 0) return errs::Fail(errs::New("printer: offline"));
    return JobState::kInProgress;
  };
  const clock::Instant start = clock.Now();
  DeviceJob endless = LabelJob();
  endless.copies = 9;
  const auto pending = client->Print(ctx::Background(), endless);
  ASSERT_TRUE(pending) << pending.error().Message();
  EXPECT_EQ(*pending,
            (Result{.accepted = true, .pending = true, .attempts = 1, .ticket = Ticket{"slow"}}));
  // 60 s at one poll per 500 ms gives 120 waits; with the poll before the first wait that makes
  // the 121 of kMaxPolls.
  EXPECT_EQ(clock.Now() - start, seconds(60));
  EXPECT_EQ(bench->polls, 121);

  // The caller leaving while the job is followed: pending, no failure.
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  bench->polls = 0;
  bench->state = [&cancel](int) -> errs::Result<JobState> {
    // The caller leaves during the first poll, when the job is already accepted. The answer must
    // therefore be pending and not a failure, which could lead the caller to print it a second
    // time.
    cancel();
    return JobState::kInProgress;
  };
  endless.copies = 10;
  const auto left = client->Print(c, endless);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->pending);
  EXPECT_EQ(bench->polls, 1);
}

TEST_F(PrintClientTest, UsedUpBudgetAnswersTheDeadlineJoinedWithTheLastFailure) {
  const errs::Error lost = errs::Errorf("%w: no route to host", kErrNotDelivered);
  bench->answers = {errs::Fail(lost)};
  // Each submission takes 40 s. The first ends at 40 s, a 1.5 s pause follows, and the second ends
  // at 81.5 s, past the 60 s budget. No time is left for the next pause, so the third attempt is
  // never made.
  bench->on_submit = [this] { clock.Advance(seconds(40)); };
  const auto r = client->Print(ctx::Background(), LabelJob());
  ASSERT_FALSE(r);
  EXPECT_EQ(bench->submits, 2);
  // Both failures must be findable: the deadline says why the client stopped, the other why the
  // job was not delivered.
  EXPECT_TRUE(errs::Is(r.error(), domain::printing::kErrDeviceTimeout));
  EXPECT_TRUE(errs::Is(r.error(), lost));
  EXPECT_EQ(r.error().Message(),
            "printing: the printer did not answer inside the deadline after 1m0s\n"
            "printclient: the job did not reach the printer: no route to host");
  // The second wait was cut to the time left.
  EXPECT_EQ(waits.back(), std::chrono::nanoseconds(0));
}

TEST_F(PrintClientTest, ConstructionListingAndEndedCallers) {
  // A missing clock fails the construction itself, whereas a missing inventory shows only when
  // Printers is called.
  EXPECT_EQ(Client::New(bench, nullptr, nullptr, nullptr, false).error(), kErrNoClock);
  EXPECT_EQ(client->Printers(ctx::Background(), tenant::MustParse("nord")).error(),
            kErrNoInventory);

  // Only an inventory named beside the bench lists: a bench that could list
  // but is not named lists nothing.
  auto lister = std::make_shared<ListingBench>();
  // The bench is passed twice, as the shared queue and as a plain inventory pointer; the shared
  // queue keeps the object behind the pointer alive.
  auto listing = Client::New(lister, lister.get(), clock::Now, nullptr, false).value();
  const auto inventory = listing->Printers(ctx::Background(), tenant::MustParse("nord"));
  ASSERT_TRUE(inventory);
  EXPECT_EQ(inventory->printers.at(0).name, "Label");
  auto unnamed = Client::New(lister, nullptr, clock::Now, nullptr, false).value();
  EXPECT_EQ(unnamed->Printers(ctx::Background(), tenant::MustParse("nord")).error(),
            kErrNoInventory);

  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  // Cancelled before Print is called: the context's own failure comes back and the bench must not
  // see the job.
  cancel();
  const auto ended = client->Print(c, LabelJob());
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), ctx::kCanceled);
  EXPECT_EQ(bench->submits, 0);
}

}  // namespace printclienttest
}  // namespace kalvento::integrations::printclient
