#pragma once

// The balance routes: whether a balance is configured and connected and
// which commands it offers, a (settled) weight, tare and zero, a load on the
// pan of the simulated balance, and while a balance is commissioned the
// serial ports and the sniffing of one port for its line protocol. A failure
// at the balance is an answer with ok false and its code, never an HTTP
// fault.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/scalecontrol/ports.h"
#include "internal/services/setup/devices.h"

// The device assignment: which printer, balance (protocol and baud rate)
// and card reader this installation uses. Storing it on the server switches
// the running balance at once (setup::DeviceAssignments, one assignment at
// a time).
namespace kalvento::setup {
class Repository;
}  // namespace kalvento::setup

namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::scale {

// Asked in this order: a workstation's own assignment, else the server's
// set-up record with its running balance.
struct DevicesDeps {
  std::shared_ptr<setup::DeviceAssignment> assignment;  // on a workstation
  std::shared_ptr<const setup::Repository> setup;       // on the server
  std::shared_ptr<setup::DeviceRuntime> runtime;        // optional
};

// Mounts GET and PUT /api/v1/devices.
void RegisterDevices(chain::APIMux& mux, DevicesDeps deps);

}  // namespace kalvento::httpapi::scale

namespace kalvento::httpapi::scale {

struct ScaleDeps {
  // Every query is handed to it unchanged when present.
  std::shared_ptr<scalecontrol::ScaleControl> remote;
  // Used when balance is absent.
  std::shared_ptr<scalecontrol::ScaleBench> bench;
  // The bench of the balance running now, asked at every query.
  std::function<std::shared_ptr<scalecontrol::ScaleBench>()> balance;
  // Whether the balance in use is the simulator, asked at every query (a
  // running balance may be switched); none: it is not.
  std::function<bool()> simulated;
  // Loads the pan of the simulated balance in use (a demonstration weighs
  // on it as on a real one); none, or a real balance in use:
  // scale.command_not_supported.
  std::function<errs::Result<void>(const ctx::Context&, domain::weighing::Mass)> place;
  // Without a clock no balance counts as connected.
  clock::NowFunc now;
  std::shared_ptr<scalecontrol::ScaleCommission> commission;
  // Its SBI and PNJ sniffers, into commission's object; absent: such a
  // sniff is internal.unavailable.
  scalecontrol::ScaleSBICommission* commission_sbi = nullptr;
  scalecontrol::ScalePNJCommission* commission_pnj = nullptr;

  // Runs one balance operation: request.invalid_parameter for an unknown
  // action or a wait out of bounds; a failure at the balance is the
  // snapshot's code.
  errs::Result<scalecontrol::ScaleSnapshot> QueryScale(const ctx::Context& c,
                                                       std::string_view action,
                                                       std::int64_t wait_millis) const;
};

void RegisterScale(chain::APIMux& mux, const ScaleDeps& deps);

// The request came through the workstation's own device handler.
ctx::Context WithLocalDeviceRequest(const ctx::Context& parent);
// The caller of a device configuration route: on a local request any
// pharmacy session, else a pharmacy administrator. Answers the refusal
// itself and gives nothing.
std::optional<tenant::ID> DeviceConfigurationTenant(httpx::ResponseWriter& w,
                                                    const httpx::Request& r);

}  // namespace kalvento::httpapi::scale
