#pragma once

// The device assignment of this installation as the device routes change
// it: a workstation's own assignment, else the server's set-up record with
// its running balance. Storing an assignment and taking it into use happen
// one assignment at a time, so that after any number of assignments made at
// once the running balance is the one the record holds.

#include <memory>
#include <optional>

#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/annotations.h"
#include "internal/services/setup/devices.h"
#include "internal/services/setup/repository.h"

namespace kalvento::setup {

class DeviceAssignments {
 public:
  // Asked in this order: a workstation's own assignment, else the server's
  // record (copied; the copy shares the original's memo); the running
  // balance may be absent.
  DeviceAssignments(std::shared_ptr<DeviceAssignment> workstation, const Repository* record,
                    std::shared_ptr<DeviceRuntime> runtime);

  // The assignment and whether the balance in use is the one it names;
  // internal.unavailable without a source.
  errs::Result<DeviceState> Read(const ctx::Context& c) const;
  // Validates and stores the assignment, then takes it into use, while no
  // other assignment does; waiting for the one under way ends with c. A
  // balance that cannot be opened leaves the assignment stored and shows as
  // scale_running false.
  errs::Result<DeviceState> Write(const ctx::Context& c, const Devices& devices);

 private:
  const std::shared_ptr<DeviceAssignment> workstation_;
  const std::optional<Repository> record_;
  const std::shared_ptr<DeviceRuntime> runtime_;
  // Held from the store of an assignment until its balance is in use.
  contextlock::Mutex assigning_
      KV_GUARDS_OPERATION("storing an assignment and switching the balance to it");
};

}  // namespace kalvento::setup
