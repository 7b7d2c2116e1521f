/*
 * Drives the queue from NewQueue against a scripted printer that numbers its submissions and notes
 * the thread each came on. Make wires the two together and replaces the pause between attempts
 * with a sleeper that returns at once, so that sixty attempts run without real waiting. Most cases
 * submit a job, let Idle wait for the retries on the queue's own thread, and then read the record
 * through Job under the queue's id. Where a case depends on timing, a promise, a condition
 * variable or the real sleep holds the retry thread at a known point.
 */
#include "devices/printer/queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::printer::queue_test {

using namespace std::chrono_literals;

// A printer whose submissions answer as the test scripts them: the function
// gets the submission's number (1 for the first) and its context.
class ScriptedPrinter final : public Printer {
 public:
  using Script = std::function<errs::Result<JobStatus>(int n, const ctx::Context& c)>;
  explicit ScriptedPrinter(Script script) : script_(std::move(script)) {}

  errs::Result<void> Close() override {
    sync::MutexLock lock(mu_);
    closed_ = true;
    return {};
  }
  devices::Descriptor Descriptor() const override {
    devices::Descriptor d;
    d.id = "scripted";
    d.kind = devices::Kind::kPrinter;
    d.mode = devices::Mode::kFake;
    return d;
  }
  // Answers completed for whatever id it is asked about. A test that reads kCompleted or "fertig"
  // therefore knows that the queue asked the printer and did not answer from its own record.
  errs::Result<JobStatus> Job(const ctx::Context&, const std::string& id) override {
    return JobStatus{.id = id,
                     .state = JobState::kCompleted,
                     .reasons = {"job-completed-successfully"},
                     .message = "fertig"};
  }
  errs::Result<void> Probe(const ctx::Context&) override { return {}; }
  errs::Result<printer::Status> Status(const ctx::Context&) override { return printer::Status{}; }
  errs::Result<JobStatus> Submit(const ctx::Context& c, const printer::Job& job) override {
    int n = 0;
    {
      sync::MutexLock lock(mu_);
      n = ++submissions_;
      submitted_.push_back({job.name, std::this_thread::get_id()});
    }
    // Runs after mu_ is released, because a script may block until its context ends. With the lock
    // held, Close(), submissions() and submitted() would wait for it.
    return script_(n, c);
  }

  struct Submission {
    std::string name;
    std::thread::id thread;
  };
  // Hands out a copy, so the caller can walk it while the retry thread goes on submitting.
  std::vector<Submission> submitted() {
    sync::MutexLock lock(mu_);
    return submitted_;
  }

  int submissions() {
    sync::MutexLock lock(mu_);
    return submissions_;
  }
  bool closed() {
    sync::MutexLock lock(mu_);
    return closed_;
  }

 private:
  Script script_;
  sync::Mutex mu_;
  int submissions_ KV_GUARDED_BY(mu_) = 0;
  std::vector<Submission> submitted_ KV_GUARDED_BY(mu_);
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

JobStatus TakenAs(std::string id) {
  return JobStatus{.id = std::move(id), .state = JobState::kProcessing, .reasons = {"none"}};
}

// Wraps kErrOutOfPaper, one of the failures the queue waits out. The full text becomes "printer:
// out of paper (media-empty)", which the tests expect in last_error.
errs::Error OutOfPaper() { return errs::Errorf("%w (media-empty)", kErrOutOfPaper); }

// An empty error means the pause was slept to its end, so the next attempt follows at once.
errs::Error Instant(const ctx::Context&, std::chrono::nanoseconds) { return {}; }

// The document must not be left out: a default Job{} is refused as invalid before it gets to the
// printer.
const Job kJob{.document = std::string(150, 'x')};

// The queue owns the printer; the raw pointer only looks into it and is good for as long as the
// queue lives.
struct Fixture {
  ScriptedPrinter* printer = nullptr;
  std::unique_ptr<Queue> queue;
};

Fixture Make(ScriptedPrinter::Script script,
             std::vector<QueueOption> options = {WithQueueSleep(Instant)}) {
  auto inner = std::make_unique<ScriptedPrinter>(std::move(script));
  // The pointer has to be taken before inner is moved into NewQueue, since afterwards inner is
  // null.
  Fixture f{.printer = inner.get(), .queue = nullptr};
  auto q = NewQueue(std::move(inner), std::move(options));
  EXPECT_TRUE(q);
  if (q) f.queue = std::move(*q);
  return f;
}

const ctx::Context kBg = ctx::Background();

TEST(DriverQueue, ATakenJobIsFollowedUnderItsQueueId) {
  Fixture f =
      Make([](int, const ctx::Context&) -> errs::Result<JobStatus> { return TakenAs("17"); });
  const errs::Result<JobStatus> taken = f.queue->Submit(kBg, kJob);
  ASSERT_TRUE(taken) << taken.error().Message();
  // The printer's own id "17" stays hidden behind "q1". The first submission already counts as an
  // attempt, hence 1 and not 0.
  EXPECT_EQ(*taken, (JobStatus{.id = "q1",
                               .state = JobState::kProcessing,
                               .reasons = {"none"},
                               .message = {},
                               .attempts = 1,
                               .last_error = {}}));
  const errs::Result<JobStatus> later = f.queue->Job(kBg, "q1");
  ASSERT_TRUE(later);
  // State and message now come from the printer's Job, while the id and the attempt count remain
  // the queue's.
  EXPECT_EQ(later->id, "q1");
  EXPECT_EQ(later->state, JobState::kCompleted);
  EXPECT_EQ(later->message, "fertig");
  EXPECT_EQ(later->attempts, 1);
  EXPECT_EQ(f.queue->Descriptor().id, "scripted");
}

TEST(DriverQueue, FailuresThatCannotBeWaitedOutAreNotRecorded) {
  const errs::Error offline = errs::Errorf("%w: 192.0.2.10:9100: refused", kErrOffline);
  Fixture f = Make(
      [&](int, const ctx::Context&) -> errs::Result<JobStatus> { return errs::Fail(offline); });
  const errs::Result<JobStatus> refused = f.queue->Submit(kBg, kJob);
  ASSERT_FALSE(refused);
  // The printer's error comes back as it was, and the lookup below shows that no record "q1" was
  // made for it.
  EXPECT_EQ(refused.error(), offline);
  const errs::Result<JobStatus> none = f.queue->Job(kBg, "q1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(),
            "printer: not supported by this printer: no job \"q1\" in the queue");
  EXPECT_TRUE(errs::Is(none.error(), kErrNotSupported));

  const errs::Result<JobStatus> invalid = f.queue->Submit(kBg, Job{});
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(errs::Is(invalid.error(), kErrInvalidJob));
  // Only the offline job was handed over; the empty one was turned away by the queue itself.
  EXPECT_EQ(f.printer->submissions(), 1);
}

TEST(DriverQueue, OutOfPaperThroughoutIsRetriedSixtyTimesThenAborted) {
  std::vector<JobStatus> before_attempt;  // the record as each sleep finds it
  // The sleeper needs the queue, which exists only once Make has returned. The pointer is set
  // before the first Submit, and no sleep is expected earlier than that.
  Queue* queue = nullptr;
  Fixture f = Make(
      [](int, const ctx::Context&) -> errs::Result<JobStatus> { return errs::Fail(OutOfPaper()); },
      {WithQueueSleep([&](const ctx::Context&, std::chrono::nanoseconds d) {
        // What is left of the interval since the last attempt.
        EXPECT_LE(d, 30s);
        // The interval runs from the last attempt, so slightly less than 30 s is left. The bound
        // allows up to a second between the attempt and the sleep.
        EXPECT_GT(d, 29s);
        // A failed lookup turns into a blank record with 0 attempts, which the checks after Idle
        // would show.
        before_attempt.push_back(queue->Job(kBg, "q1").value_or(JobStatus{}));
        return errs::Error();
      })});
  queue = f.queue.get();
  const errs::Result<JobStatus> pending = f.queue->Submit(kBg, kJob);
  ASSERT_TRUE(pending) << pending.error().Message();
  EXPECT_EQ(pending->id, "q1");
  EXPECT_EQ(pending->state, JobState::kPending);
  // Submit makes the first attempt itself and reports its failure as a pending job, not as an
  // error.
  EXPECT_EQ(pending->reasons, (std::vector<std::string>{"job-queued-for-retry", "attempts-1"}));
  EXPECT_EQ(pending->attempts, 1);
  EXPECT_EQ(pending->last_error, "printer: out of paper (media-empty)");

  ASSERT_TRUE(f.queue->Idle(kBg));
  // The first of the 60 attempts happens in Submit without a sleep, and each of the other 59 has
  // one before it. The vector is filled on the retry thread, so it is read only after Idle has
  // returned.
  ASSERT_EQ(before_attempt.size(), 59u);
  EXPECT_EQ(before_attempt[3].attempts, 4);
  EXPECT_EQ(before_attempt[3].reasons,
            (std::vector<std::string>{"job-queued-for-retry", "attempts-4"}));
  // Entry i is read after attempt i + 1, so entry 3 shows attempt 4 and entry 4 shows attempt 5.
  // The fifth failed attempt is where the reason changes to the warning.
  EXPECT_EQ(before_attempt[4].attempts, 5);
  EXPECT_EQ(before_attempt[4].reasons,
            (std::vector<std::string>{"job-queued-for-retry-warning", "attempts-5"}));
  const errs::Result<JobStatus> aborted = f.queue->Job(kBg, "q1");
  ASSERT_TRUE(aborted);
  EXPECT_EQ(aborted->state, JobState::kAborted);
  EXPECT_EQ(aborted->reasons, std::vector<std::string>{"attempts-60"});
  EXPECT_EQ(aborted->attempts, 60);
  EXPECT_EQ(aborted->last_error, "printer: out of paper (media-empty)");
  EXPECT_EQ(f.printer->submissions(), 60);
}

TEST(DriverQueue, AJobTakenAtTheThirdAttemptIsFollowedThroughThePrinter) {
  Fixture f = Make([](int n, const ctx::Context&) -> errs::Result<JobStatus> {
    // Submissions 1 and 2 fail with an error that is waited out, and the third is taken as the
    // printer's job "7".
    if (n < 3) return errs::Fail(errs::Errorf("%w (paused)", kErrStopped));
    return JobStatus{.id = "7", .state = JobState::kPending, .reasons = {}};
  });
  ASSERT_TRUE(f.queue->Submit(kBg, kJob));
  ASSERT_TRUE(f.queue->Idle(kBg));
  const errs::Result<JobStatus> followed = f.queue->Job(kBg, "q1");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->state, JobState::kCompleted);  // the printer's job "7" now
  EXPECT_EQ(followed->attempts, 3);
  // The text of the two earlier failures is gone once the printer has taken the job.
  EXPECT_EQ(followed->last_error, "");
  EXPECT_EQ(f.printer->submissions(), 3);
}

TEST(DriverQueue, AFailureThatCannotBeWaitedOutEndsTheRetries) {
  Fixture f = Make([](int n, const ctx::Context&) -> errs::Result<JobStatus> {
    if (n == 1) return errs::Fail(errs::Errorf("%w (paused)", kErrStopped));
    return errs::Fail(errs::Errorf("%w: document format not supported", kErrJobRejected));
  });
  ASSERT_TRUE(f.queue->Submit(kBg, kJob));
  ASSERT_TRUE(f.queue->Idle(kBg));
  const errs::Result<JobStatus> aborted = f.queue->Job(kBg, "q1");
  ASSERT_TRUE(aborted);
  EXPECT_EQ(aborted->state, JobState::kAborted);
  // Attempt 1 was worth waiting out, attempt 2 was not, so the job ends there with most of its
  // sixty attempts unused.
  EXPECT_EQ(aborted->reasons, std::vector<std::string>{"attempts-2"});
  EXPECT_EQ(aborted->attempts, 2);
  EXPECT_EQ(aborted->last_error, "printer: job rejected: document format not supported");
}

TEST(DriverQueue, APrinterFaultDuringARetryAbortsTheJob) {
  Fixture f = Make([](int n, const ctx::Context&) -> errs::Result<JobStatus> {
    if (n == 1) return errs::Fail(OutOfPaper());
    // Thrown on the queue's retry thread, where an uncaught exception would end the process. The
    // queue has to turn it into the job's last_error.
    throw std::runtime_error("Treiberfehler");
  });
  ASSERT_TRUE(f.queue->Submit(kBg, kJob));
  ASSERT_TRUE(f.queue->Idle(kBg));
  const errs::Result<JobStatus> aborted = f.queue->Job(kBg, "q1");
  ASSERT_TRUE(aborted);
  EXPECT_EQ(aborted->state, JobState::kAborted);
  EXPECT_EQ(aborted->attempts, 2);
  EXPECT_NE(aborted->last_error.find("Treiberfehler"), std::string::npos) << aborted->last_error;
}

TEST(DriverQueue, ManyWaitingJobsAreRetriedInTurnOnOneThread) {
  constexpr int kJobs = 12;
  // Out of paper until every job waits; then the printer takes everything.
  // The retries wait until the last job was submitted.
  std::promise<void> all_waiting;
  // Shared, because the sleeper captures it by value and a plain future cannot be copied.
  std::shared_future<void> gate = all_waiting.get_future().share();
  Fixture f = Make(
      [](int n, const ctx::Context&) -> errs::Result<JobStatus> {
        // Submissions 1 to 12 are the first attempts, 13 to 24 the retries. This holds only
        // because the gate keeps retries from mixing in while jobs are still being submitted.
        if (n <= kJobs) return errs::Fail(OutOfPaper());
        return TakenAs(std::to_string(n));
      },
      {WithQueueSleep([gate](const ctx::Context&, std::chrono::nanoseconds) {
        gate.wait();
        return errs::Error();
      })});
  for (int i = 0; i < kJobs; ++i) {
    Job job = kJob;
    job.name = "etikett-" + std::to_string(i);
    const errs::Result<JobStatus> pending = f.queue->Submit(kBg, job);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->state, JobState::kPending);
  }
  all_waiting.set_value();
  ASSERT_TRUE(f.queue->Idle(kBg));

  const auto submitted = f.printer->submitted();
  ASSERT_EQ(submitted.size(), 2u * kJobs);
  std::set<std::thread::id> retry_threads;
  for (int i = 0; i < kJobs; ++i) {
    // Entries 0 to 11 are the first attempts, so the retry of job i sits at 12 + i. Queue ids
    // start at 1, which makes job 0 "q1".
    const auto& retry = submitted[static_cast<std::size_t>(kJobs + i)];
    EXPECT_EQ(retry.name, "etikett-" + std::to_string(i));  // in the order they waited
    retry_threads.insert(retry.thread);
    const errs::Result<JobStatus> handed = f.queue->Job(kBg, "q" + std::to_string(i + 1));
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->state, JobState::kCompleted);
    EXPECT_EQ(handed->attempts, 2);
  }
  // A set of one id means that all twelve retries ran on the same thread, and the next check rules
  // out the test's own.
  EXPECT_EQ(retry_threads.size(), 1u);
  EXPECT_FALSE(retry_threads.contains(std::this_thread::get_id()));
}

TEST(DriverQueue, RemembersTheLastSixtyFourJobs) {
  Fixture f = Make([](int n, const ctx::Context&) -> errs::Result<JobStatus> {
    return TakenAs(std::to_string(n));
  });
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(f.queue->Submit(kBg, kJob));
  // The 65th job pushes out the oldest, leaving q2 to q65, which is 64 records. A forgotten id
  // fails just like one that was never given.
  EXPECT_TRUE(errs::Is(f.queue->Job(kBg, "q1").error(), kErrNotSupported));
  EXPECT_TRUE(f.queue->Job(kBg, "q2"));
  const errs::Result<JobStatus> last = f.queue->Job(kBg, "q65");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->id, "q65");
}

TEST(DriverQueue, ClosingDuringASleepLeavesTheJobPending) {
  Fixture f = Make(
      [](int, const ctx::Context&) -> errs::Result<JobStatus> { return errs::Fail(OutOfPaper()); },
      {});  // the real sleep: 30 s
  // With nothing submitted yet there is nothing to wait for, so Idle returns at once.
  ASSERT_TRUE(f.queue->Idle(kBg));
  ASSERT_TRUE(f.queue->Submit(kBg, kJob));
  // 50 ms is far shorter than the 30 s pause, so the deadline passes while the job is still
  // waiting for its second attempt.
  auto [soon, cancel] = ctx::WithTimeout(kBg, 50ms);
  const errs::Result<void> busy = f.queue->Idle(soon);
  cancel();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), ctx::kDeadlineExceeded);

  ASSERT_TRUE(f.queue->Close());
  EXPECT_TRUE(f.printer->closed());
  // After Close no retry will come, so Idle succeeds even though the job is still pending.
  EXPECT_TRUE(f.queue->Idle(kBg));
  const errs::Result<JobStatus> pending = f.queue->Job(kBg, "q1");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->state, JobState::kPending);
  EXPECT_EQ(pending->attempts, 1);
  // Closing cut the pause short without a further attempt.
  EXPECT_EQ(f.printer->submissions(), 1);
}

TEST(DriverQueue, ClosingDuringASubmissionAbortsTheJob) {
  // Declared before the fixture and so destroyed after it: the script uses all three from the
  // retry thread, which must be done with them first.
  sync::Mutex mu;
  sync::CondVar cv;
  bool second_started = false;
  Fixture f = Make([&](int n, const ctx::Context& c) -> errs::Result<JobStatus> {
    if (n == 1) return errs::Fail(OutOfPaper());
    {
      sync::MutexLock lock(mu);
      second_started = true;
    }
    cv.NotifyAll();
    c.Wait();  // a printer that answers only when the queue gives up
    return errs::Fail(c.Err());
  });
  ASSERT_TRUE(f.queue->Submit(kBg, kJob));
  {
    sync::MutexLock lock(mu);
    // Close must meet the second submission in progress. Without this wait it could fall into the
    // pause before it, and the job would stay pending.
    cv.Wait(lock, [&]() KV_REQUIRES(mu) { return second_started; });
  }
  ASSERT_TRUE(f.queue->Close());
  const errs::Result<JobStatus> aborted = f.queue->Job(kBg, "q1");
  ASSERT_TRUE(aborted);
  EXPECT_EQ(aborted->state, JobState::kAborted);
  // The interrupted submission counts as an attempt, and its context error ends the job instead of
  // leading to another retry.
  EXPECT_EQ(aborted->attempts, 2);
  EXPECT_EQ(aborted->last_error, "context canceled");
}

TEST(DriverQueue, NeedsAPrinter) {
  const auto q = NewQueue(nullptr);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().Message(),
            "devices: invalid descriptor: a queue needs a printer to hand jobs to");
  // The refusal comes from NewQueue, so no queue without a printer comes into being.
  EXPECT_TRUE(errs::Is(q.error(), devices::kErrInvalidDescriptor));
}

}  // namespace kalvento::devices::printer::queue_test
