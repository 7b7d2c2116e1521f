#include "devices/printer/queue.h"

#include <exception>
#include <string>
#include <utility>

#include "internal/platform/ctx/wait.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::printer {
namespace {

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

Queue::Queue(std::unique_ptr<Printer> inner) : inner_(std::move(inner)) {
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

void Queue::Stop() {
  end_life_();
  std::vector<Task> tasks;
  {
    sync::MutexLock lock(mu_);
    stopped_ = true;
    tasks.swap(tasks_);
  }
  for (Task& t : tasks) t.thread.join();
}

errs::Result<void> Queue::Close() {
  Stop();
  return inner_->Close();
}

void Queue::JoinFinished() {
  std::vector<Task> finished;
  {
    sync::MutexLock lock(mu_);
    auto running =
        std::partition(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.done->load(); });
    std::move(running, tasks_.end(), std::back_inserter(finished));
    tasks_.erase(running, tasks_.end());
  }
  for (Task& t : finished) t.thread.join();
}

JobStatus Queue::Record(JobStatus status, std::optional<std::string> handed) {
  sync::MutexLock lock(mu_);
  ++next_id_;
  status.id = "q" + std::to_string(next_id_);
  if (status.attempts == 0) status.attempts = 1;
  jobs_[status.id] = status;
  if (handed) handed_[status.id] = std::move(*handed);
  order_.push_back(status.id);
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
  JoinFinished();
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

  JobStatus recorded = Record(Pending(1, err), std::nullopt);
  sync::MutexLock lock(mu_);
  // A closed queue starts no retries; the job stays pending.
  if (stopped_) return recorded;
  ++active_;
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{
      .thread = std::jthread([this, done, id = recorded.id, job, err]() {
        try {
          Retry(id, job, err);
        } catch (...) {
          // Nothing of a retry may take the process down; the printer's own
          // faults were turned into failures already.
        }
        TaskEnded();
        done->store(true);
      }),
      .done = done,
  });
  return recorded;
}

void Queue::Retry(const std::string& id, printer::Job job, errs::Error last) {
  for (int n = 2; n <= kQueueAttemptLimit; ++n) {
    if (sleep_(life_, kQueueInterval)) return;
    if (life_.Done()) return;
    errs::Result<JobStatus> taken = SubmitContained(life_, job);
    if (taken) {
      JobStatus st = *taken;
      const std::string handed = st.id;
      if (st.reasons.empty()) st.reasons = {"attempts-" + std::to_string(n)};
      st.attempts = n;
      st.last_error.clear();
      Update(id, std::move(st), handed);
      return;
    }
    last = taken.error();
    if (!Waitable(last)) {
      Update(id, Aborted(n, last), std::nullopt);
      return;
    }
    Update(id, Pending(n, last), std::nullopt);
  }
  Update(id, Aborted(kQueueAttemptLimit, last), std::nullopt);
}

void Queue::TaskEnded() {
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
  KV_ASSIGN_OR_RETURN(JobStatus st, inner_->Job(c, *handed));
  st.id = id;
  st.attempts = record.attempts;
  st.last_error = record.last_error;
  return st;
}

}  // namespace kalvento::devices::printer
