#pragma once

// Every call into a device driver runs under a Guard: bounded in time, with
// driver faults contained to the one call.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "devices/devices.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices {

using Operation = std::function<errs::Result<void>(const ctx::Context&)>;

// Runs operations on worker threads the guard owns and keeps them there when
// it gives up on them: an operation abandoned at its deadline runs on until
// it returns, and the guard's destructor waits for it. The owner of what
// operations touch (a device's state) therefore holds its Guard as its last
// member, so that the guard is destroyed, and its abandoned operations end,
// first.
//
// An abandoned operation holds its thread, so the guard starts another in
// its place: a call the device never answers does not take the worker the
// next call needs. Only once kAbandoned such calls hold threads is a call
// refused.
class Guard {
 public:
  // Operations that run at once, and those that may wait for a worker
  // while the workers run calls still waited for.
  static constexpr int kWorkers = 4;
  static constexpr std::size_t kWaiting = 16;
  // Abandoned operations that each get a thread in their place: beyond
  // that every thread is held by calls the device does not answer, and a
  // call is refused at once as a device failure.
  static constexpr int kAbandoned = 16;

  Guard() = default;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  // Waits for every abandoned operation to return. Must not run on one of
  // them.
  ~Guard();

  // Runs op under a context that ends at the earlier of the caller's deadline
  // and now + timeout.
  // - A caller context that has already ended gives its failure; op is not
  //   run.
  // - op finishing first gives its result unchanged.
  // - The deadline passing first gives "devices: operation timed out after
  //   <timeout>" (wrapping kErrTimeout only), also when the caller's earlier
  //   deadline ended the wait; a cancelled caller gives the cancellation.
  //   An op still waiting for a worker then is never run.
  // - A fault thrown by op gives "devices: device failure: driver panicked:
  //   <v>".
  // - Every thread held by an abandoned operation, or kWaiting calls already
  //   waiting for a worker, gives a device failure at once.
  // The operation is not stopped when the guard gives up: it ends when op
  // returns, and its late result is dropped.
  errs::Result<void> Run(const ctx::Context& c, std::chrono::nanoseconds timeout, Operation op);

 private:
  struct Call;
  struct Worker {
    std::jthread thread;
    bool ended = false;
  };

  // Queues the call, starting a thread for it when the running ones are
  // all taken; the refusal when it cannot be.
  errs::Error AdmitLocked(std::shared_ptr<Call> call) KV_REQUIRES(mu_);
  // The guard stops waiting for the call: a call still queued leaves the
  // queue, a running one stops counting against the threads.
  void GiveUp(Call& call);
  // Threads the calls may have: the workers, and one for each abandoned
  // operation up to kAbandoned.
  std::size_t ThreadsAllowedLocked() const KV_REQUIRES(mu_);
  bool StartThreadLocked() KV_REQUIRES(mu_);
  void Loop(std::size_t index);

  sync::Mutex mu_;
  sync::CondVar work_;  // a call queued, or closing
  std::deque<std::shared_ptr<Call>> queue_ KV_GUARDED_BY(mu_);
  // A thread's place; the place of one that ended is taken by the next one
  // started, which joins it first.
  std::vector<Worker> workers_ KV_GUARDED_BY(mu_);
  std::size_t live_ KV_GUARDED_BY(mu_) = 0;  // threads that have not ended
  std::size_t free_ KV_GUARDED_BY(mu_) = 0;  // threads waiting for a call
  // Running operations the guard gave up on.
  std::size_t abandoned_ KV_GUARDED_BY(mu_) = 0;
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

}  // namespace kalvento::devices
