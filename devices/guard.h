#pragma once

// Every call into a device driver runs under a Guard: bounded in time, with
// driver faults contained to the one call.

#include <chrono>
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

// Runs operations on tasks of their own and owns the tasks it gives up on: an
// operation abandoned at its deadline runs on until it returns, and the
// guard's destructor waits for it. The owner of what operations touch (a
// device's state) therefore holds its Guard as its last member, so that the
// guard is destroyed, and its abandoned operations end, first.
class Guard {
 public:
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
  // - A fault thrown by op gives "devices: device failure: driver panicked:
  //   <v>".
  // The task is not stopped when the guard gives up: it ends when op returns,
  // and its late result is dropped. Tasks that have ended are joined on the
  // next call.
  errs::Result<void> Run(const ctx::Context& c, std::chrono::nanoseconds timeout, Operation op)
      KV_EXCLUDES(mu_);

 private:
  struct Mailbox;
  struct Task {
    std::thread thread;
    std::shared_ptr<Mailbox> box;
  };

  // Joins the abandoned tasks whose operation has returned.
  void JoinFinished() KV_EXCLUDES(mu_);

  sync::Mutex mu_;
  std::vector<Task> abandoned_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::devices
