/*
 * Takes jobs for a wrapped printer and keeps retrying those it cannot print yet. Submit tries the
 * printer once on the caller's thread; a failure worth waiting out is recorded and given to Wait,
 * which starts RetryWaiting on the worker, where Attempt updates the record until the job is
 * handed over or given up. Job answers from that record, or asks the wrapped printer once it has
 * taken the job. mu_ guards the records and the waiting list and is not held during calls to the
 * printer or sleeps.
 */
#include "devices/printer/queue.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "internal/platform/ctx/wait.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::printer {
namespace {

// Attempt 4 still gives job-queued-for-retry with attempts-4; attempt 5 is the first with the
// -warning form.
std::vector<std::string> PendingReasons(int attempt) {
  return {attempt < kQueueWarningAttempt ? "job-queued-for-retry" : "job-queued-for-retry-warning",
          "attempts-" + std::to_string(attempt)};
}

JobStatus Pending(int attempt, const errs::Error& err) {
  return JobStatus{.id = {},
                   .state = JobState::kPending,
                   .reasons = PendingReasons(attempt),
                   .message = {},
                   .attempts = attempt,
                   .last_error = err.Message()};
}

JobStatus Aborted(int attempt, const errs::Error& err) {
  return JobStatus{.id = {},
                   .state = JobState::kAborted,
                   .reasons = {"attempts-" + std::to_string(attempt)},
                   .message = {},
                   .attempts = attempt,
                   .last_error = err.Message()};
}

}  // namespace

// A fault the wrapped printer throws is a failure that cannot be waited out.
errs::Result<JobStatus> Queue::SubmitContained(const ctx::Context& c, const printer::Job& job) {
  // A throw that escaped here would skip the retry task's bookkeeping and leave the job counted in
  // active_. Submit calls the printer directly, so a throw on the first try reaches its caller.
  try {
    return inner_->Submit(c, job);
  } catch (...) {
    return errs::Fail(errs::FromCurrentException());
  }
}

bool Waitable(const errs::Error& err) {
  return errs::Is(err, kErrOutOfPaper) || errs::Is(err, kErrStopped);
}

QueueOption WithQueueSleep(Sleeper sleep) {
  return [sleep = std::move(sleep)](Queue& q) {
    if (sleep) q.sleep_ = sleep;
  };
}

Queue::Queue(std::unique_ptr<Printer> inner)
    : inner_(std::move(inner)),
      retries_(workers::PoolOptions{.name = "print retries",
                                    .workers = 1,
                                    .queue_limit = 1,
                                    .base = std::nullopt,
                                    .log = std::nullopt}) {
  // Retries run under a context of the queue's own, so a job goes on waiting after the context
  // given to Submit has ended.
  auto [life, end] = ctx::WithCancel(ctx::Background());
  life_ = life;
  end_life_ = end;
}

errs::Result<std::unique_ptr<Queue>> Queue::New(std::unique_ptr<Printer> inner,
                                                std::vector<QueueOption> options) {
  if (inner == nullptr) {
    return errs::Fail(errs::Errorf("%w: a queue needs a printer to hand jobs to",
                                   devices::kErrInvalidDescriptor));
  }
  std::unique_ptr<Queue> q(new Queue(std::move(inner)));
  for (const QueueOption& option : options) option(*q);
  return q;
}

errs::Result<std::unique_ptr<Queue>> NewQueue(std::unique_ptr<Printer> inner,
                                              std::vector<QueueOption> options) {
  return Queue::New(std::move(inner), std::move(options));
}

Queue::~Queue() { Stop(); }

// The order matters: stopped_ keeps Wait from starting another task, ending the life context wakes
// a sleeping one, and then the pool is closed. mu_ is released before that because the task needs
// it to finish.
void Queue::Stop() {
  {
    sync::MutexLock lock(mu_);
    stopped_ = true;
  }
  end_life_();
  retries_.Close();
}

errs::Result<void> Queue::Close() {
  Stop();
  return inner_->Close();
}

JobStatus Queue::Record(JobStatus status, std::optional<std::string> handed) {
  sync::MutexLock lock(mu_);
  ++next_id_;
  status.id = "q" + std::to_string(next_id_);
  if (status.attempts == 0) status.attempts = 1;
  jobs_[status.id] = status;
  if (handed) handed_[status.id] = std::move(*handed);
  order_.push_back(status.id);
  // The 65th record pushes out the oldest. If that job still waits, its retries go on, but Update
  // finds no record to change.
  if (order_.size() > kQueueJobsKept) {
    jobs_.erase(order_.front());
    handed_.erase(order_.front());
    order_.pop_front();
  }
  return status;
}

void Queue::Update(const std::string& id, JobStatus status, std::optional<std::string> handed) {
  sync::MutexLock lock(mu_);
  const auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  status.id = id;
  it->second = std::move(status);
  if (handed) handed_[id] = std::move(*handed);
}

errs::Result<JobStatus> Queue::Submit(const ctx::Context& c, const printer::Job& job) {
  KV_TRY(job.Validate());
  errs::Result<JobStatus> taken = inner_->Submit(c, job);
  if (taken) {
    JobStatus st = *taken;
    const std::string handed = st.id;
    st.attempts = 1;
    st.last_error.clear();
    return Record(std::move(st), handed);
  }
  const errs::Error err = taken.error();
  if (!Waitable(err)) return errs::Fail(err);

  // Recorded before Wait, because the retry task stores its results under this id and drops them
  // when no record exists.
  JobStatus recorded = Record(Pending(1, err), std::nullopt);
  const bool waits = Wait(Waiting{.id = recorded.id,
                                  .job = job,
                                  .next_attempt = 2,
                                  .last = err,
                                  .due = std::chrono::steady_clock::now() + kQueueInterval});
  if (!waits) Update(recorded.id, Aborted(1, err), std::nullopt);
  return recorded;
}

bool Queue::Wait(Waiting waiting) {
  sync::MutexLock lock(mu_);
  // A closed queue starts no retries; the job stays pending.
  if (stopped_) return true;
  waiting_.push_back(std::move(waiting));
  ++active_;
  // A running task finds the new entry on a later pass. It clears retrying_ under the same lock
  // that shows it an empty list, so no entry is left behind.
  if (retrying_) return true;
  if (!retries_.Submit([this](const ctx::Context&) { RetryWaiting(); })) {
    waiting_.pop_back();
    --active_;
    if (active_ == 0) idle_cv_.NotifyAll();
    return false;
  }
  retrying_ = true;
  return true;
}

void Queue::RetryWaiting() {
  // Where the task stands in time: a sleep that returned lasted at least as
  // long as it was asked to, whatever the clock shows.
  ctx::SteadyTime now = std::chrono::steady_clock::now();
  for (;;) {
    std::optional<Waiting> due;
    ctx::SteadyTime wake{};
    {
      sync::MutexLock lock(mu_);
      if (waiting_.empty()) {
        retrying_ = false;
        return;
      }
      auto earliest = waiting_.begin();
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->due < earliest->due) earliest = it;
      }
      now = std::max(now, std::chrono::steady_clock::now());
      wake = earliest->due;
      if (wake <= now) {
        due = std::move(*earliest);
        waiting_.erase(earliest);
      }
    }
    if (!due) {
      if (sleep_(life_, wake - now) || life_.Done()) break;
      // Moves time on to wake even if the sleeper returned early: from 0 s with wake at 30 s, the
      // job is due on the next pass.
      now = std::max(wake, std::chrono::steady_clock::now());
      continue;
    }
    if (life_.Done()) {
      // Back in the list, the job is part of the count taken off active_ below; left out, it would
      // keep Idle waiting.
      sync::MutexLock lock(mu_);
      waiting_.push_front(std::move(*due));
      break;
    }
    if (Attempt(*due)) {
      due->due = now + kQueueInterval;
      sync::MutexLock lock(mu_);
      waiting_.push_back(std::move(*due));
    } else {
      Settled();
    }
  }
  // The queue closed: the jobs still waiting stay pending.
  sync::MutexLock lock(mu_);
  active_ -= static_cast<int>(waiting_.size());
  waiting_.clear();
  retrying_ = false;
  if (active_ == 0) idle_cv_.NotifyAll();
}

bool Queue::Attempt(Waiting& waiting) {
  const int n = waiting.next_attempt;
  errs::Result<JobStatus> taken = SubmitContained(life_, waiting.job);
  if (taken) {
    JobStatus st = *taken;
    const std::string handed = st.id;
    if (st.reasons.empty()) st.reasons = {"attempts-" + std::to_string(n)};
    st.attempts = n;
    st.last_error.clear();
    Update(waiting.id, std::move(st), handed);
    return false;
  }
  waiting.last = taken.error();
  if (!Waitable(waiting.last)) {
    Update(waiting.id, Aborted(n, waiting.last), std::nullopt);
    return false;
  }
  // Attempt 60 is the last, so a job is given up after 59 waits of 30 s, about half an hour.
  if (n >= kQueueAttemptLimit) {
    Update(waiting.id, Aborted(kQueueAttemptLimit, waiting.last), std::nullopt);
    return false;
  }
  Update(waiting.id, Pending(n, waiting.last), std::nullopt);
  waiting.next_attempt = n + 1;
  return true;
}

// Called once Attempt has stored the outcome, so the final record is in place when Idle returns.
void Queue::Settled() {
  sync::MutexLock lock(mu_);
  --active_;
  if (active_ == 0) idle_cv_.NotifyAll();
}

errs::Result<void> Queue::Idle(const ctx::Context& c) {
  sync::MutexLock lock(mu_);
  if (errs::Error err =
          ctx::Wait(c, lock, idle_cv_, [this]() KV_REQUIRES(mu_) { return active_ == 0; })) {
    return errs::Fail(err);
  }
  return {};
}

errs::Result<JobStatus> Queue::Job(const ctx::Context& c, const std::string& id) {
  JobStatus record;
  std::optional<std::string> handed;
  {
    sync::MutexLock lock(mu_);
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) {
      return errs::Fail(errs::Errorf("%w: no job %q in the queue", kErrNotSupported, id));
    }
    record = it->second;
    if (const auto h = handed_.find(id); h != handed_.end()) handed = h->second;
  }
  if (!handed) return record;
  // Asked outside the lock with the printer's own id. The queue's id, attempt count and last error
  // are then put back, and a failure here is returned instead of the stored record.
  KV_ASSIGN_OR_RETURN(JobStatus st, inner_->Job(c, *handed));
  st.id = id;
  st.attempts = record.attempts;
  st.last_error = record.last_error;
  return st;
}

}  // namespace kalvento::devices::printer
