#pragma once

// Every call into a device driver runs under a Guard: bounded in time, with
// driver faults contained to the one call.

#include <chrono>
#include <functional>
#include <memory>

#include "devices/devices.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/workers/workers.h"

namespace kalvento::devices {

using Operation = std::function<errs::Result<void>(const ctx::Context&)>;

// Runs operations on a few worker threads the guard owns and keeps them
// there when it gives up on them: an operation abandoned at its deadline runs
// on until it returns, and the guard's destructor waits for it. The owner of
// what operations touch (a device's state) therefore holds its Guard as its
// last member, so that the guard is destroyed, and its abandoned operations
// end, first.
class Guard {
 public:
  // Operations that run at once, and those that may wait for a worker;
  // beyond that a call is refused as a device failure, since the workers
  // are held by calls the device does not answer.
  static constexpr int kWorkers = 4;
  static constexpr std::size_t kWaiting = 16;

  Guard();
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
  // - Every worker busy and kWaiting calls waiting gives a device failure.
  // The operation is not stopped when the guard gives up: it ends when op
  // returns, and its late result is dropped.
  errs::Result<void> Run(const ctx::Context& c, std::chrono::nanoseconds timeout, Operation op);

 private:
  struct Mailbox;

  workers::Pool pool_;
};

}  // namespace kalvento::devices
