#pragma once

// The device assignment: which printer, balance (protocol and baud rate)
// and card reader this installation uses. Storing it on the server switches
// the running balance at once (setup::DeviceAssignments, one assignment at
// a time).

#include <memory>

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
};

// Mounts GET and PUT /api/v1/devices.
void RegisterDevices(APIMux& mux, DevicesDeps deps);

}  // namespace kalvento::httpapi
