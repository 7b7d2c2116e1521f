#pragma once

// A printer in front of another that waits out passing troubles: a job the
// printer refuses because it is out of paper or stopped is taken anyway,
// reported pending, and handed to the printer again every 30 s, up to 60
// attempts in all, before it is given up. Each job taken gets a queue id of
// its own ("q1", "q2", ...), followed through the wrapped printer's id once
// the printer took it. The queue remembers its last 64 jobs.
//
// Every waiting job is retried by one task on the queue's own worker: it
// sleeps until the earliest job is due, hands every due job to the printer
// in the order they wait, and ends when no job waits. However many jobs
// wait, the queue holds one thread.

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/printer/printer.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/workers/workers.h"

namespace kalvento::devices::printer {

inline constexpr int kQueueAttemptLimit = 60;
inline constexpr std::chrono::nanoseconds kQueueInterval = std::chrono::seconds(30);
// From this attempt on a pending job carries the warning reason.
inline constexpr int kQueueWarningAttempt = 5;
inline constexpr std::size_t kQueueJobsKept = 64;

class Queue;
using QueueOption = std::function<void(Queue&)>;
// Waits between attempts through this sleeper (a null function keeps
// SleepContext); tests pass one that returns at once.
QueueOption WithQueueSleep(Sleeper sleep);

// Whether the queue waits the failure out: its chain holds out of paper or
// stopped.
bool Waitable(const errs::Error& err);

class Queue final : public Printer {
 public:
  // Fails wrapping devices::kErrInvalidDescriptor without a printer.
  static errs::Result<std::unique_ptr<Queue>> New(std::unique_ptr<Printer> inner,
                                                  std::vector<QueueOption> options = {});
  // Ends the retries and waits for them; the wrapped printer is not closed.
  ~Queue() override;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Ends the queue's life, waits until the retry task has ended, then
  // closes the wrapped printer. Jobs still pending stay pending.
  errs::Result<void> Close() override KV_EXCLUDES(mu_);
  devices::Descriptor Descriptor() const override { return inner_->Descriptor(); }
  errs::Result<JobStatus> Job(const ctx::Context& c, const std::string& id) override
      KV_EXCLUDES(mu_);
  errs::Result<void> Probe(const ctx::Context& c) override { return inner_->Probe(c); }
  errs::Result<printer::Status> Status(const ctx::Context& c) override { return inner_->Status(c); }
  errs::Result<JobStatus> Submit(const ctx::Context& c, const printer::Job& job) override
      KV_EXCLUDES(mu_);

  // Waits until no job waits for a retry, or gives c's failure when c ends first.
  errs::Result<void> Idle(const ctx::Context& c) KV_EXCLUDES(mu_);

 private:
  friend QueueOption WithQueueSleep(Sleeper sleep);

  // A job taken while the printer could not print, until it is handed on
  // or given up.
  struct Waiting {
    std::string id;
    printer::Job job;
    int next_attempt = 2;
    errs::Error last;
    ctx::SteadyTime due;
  };

  explicit Queue(std::unique_ptr<Printer> inner);

  // Stores the status under a new queue id; returns it with its id.
  JobStatus Record(JobStatus status, std::optional<std::string> handed) KV_EXCLUDES(mu_);
  // Replaces a remembered record; a forgotten one stays forgotten.
  void Update(const std::string& id, JobStatus status, std::optional<std::string> handed)
      KV_EXCLUDES(mu_);
  // Puts a waited-out job among the waiting ones and makes sure the retry
  // task runs; false when the task cannot be started.
  bool Wait(Waiting waiting) KV_EXCLUDES(mu_);
  // The retry task.
  void RetryWaiting() KV_EXCLUDES(mu_);
  // One more attempt at a due job; true when the job waits on.
  bool Attempt(Waiting& waiting);
  errs::Result<JobStatus> SubmitContained(const ctx::Context& c, const printer::Job& job);
  // One waiting job fewer.
  void Settled() KV_EXCLUDES(mu_);
  // Ends the life context and joins the retry task.
  void Stop() KV_EXCLUDES(mu_);

  std::unique_ptr<Printer> inner_;
  Sleeper sleep_ = SleepContext;
  ctx::Context life_;
  ctx::CancelFunc end_life_;

  sync::Mutex mu_;
  sync::CondVar idle_cv_;
  int next_id_ KV_GUARDED_BY(mu_) = 0;
  std::map<std::string, JobStatus> jobs_ KV_GUARDED_BY(mu_);
  std::list<std::string> order_ KV_GUARDED_BY(mu_);
  std::map<std::string, std::string> handed_ KV_GUARDED_BY(mu_);
  // Jobs waited out and not yet handed on or given up.
  int active_ KV_GUARDED_BY(mu_) = 0;
  bool stopped_ KV_GUARDED_BY(mu_) = false;
  std::deque<Waiting> waiting_ KV_GUARDED_BY(mu_);
  bool retrying_ KV_GUARDED_BY(mu_) = false;
  // Runs the retry task: one thread, and room for the next task while the
  // last one is ending.
  workers::Pool retries_;
};

// Queue::New under the name the printers' openers use.
errs::Result<std::unique_ptr<Queue>> NewQueue(std::unique_ptr<Printer> inner,
                                              std::vector<QueueOption> options = {});

}  // namespace kalvento::devices::printer
