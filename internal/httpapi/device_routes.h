#pragma once

// The device assignment: which printer, balance (protocol and baud rate)
// and card reader this installation uses. Storing it on the server switches
// the running balance at once.

#include <memory>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/setup/devices.h"

namespace kalvento::setup {
class Repository;
}  // namespace kalvento::setup

namespace kalvento::httpapi {

class APIMux;

// Asked in this order: a workstation's own assignment, else the server's
// set-up record with its running balance.
struct DevicesDeps {
  std::shared_ptr<setup::DeviceAssignment> assignment;  // on a workstation
  std::shared_ptr<const setup::Repository> setup;       // on the server
  std::shared_ptr<setup::DeviceRuntime> runtime;        // optional

  // The assignment and whether the balance in use is the one it names;
  // internal.unavailable without a source.
  errs::Result<setup::DeviceState> Read(const ctx::Context& c) const;
  // Validates and stores the assignment, then takes it into use. A balance
  // that cannot be opened leaves the assignment stored and shows as
  // scale_running false.
  errs::Result<setup::DeviceState> Write(const ctx::Context& c, const setup::Devices& d) const;
};

// Mounts GET and PUT /api/v1/devices.
void RegisterDevices(APIMux& mux, DevicesDeps deps);

}  // namespace kalvento::httpapi
