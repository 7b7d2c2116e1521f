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

#include "internal/domain/weighing/bench.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/protocols/scalecommission/contract.h"

namespace kalvento::httpapi {

class APIMux;

// A balance operation: "tare", "zero", "status" or "weight" (which settles
// for at most 15000 ms).
struct ScaleRequest {
  std::string action;
  std::int64_t wait_millis = 0;
};

// What a balance operation found; code is empty when it succeeded.
struct ScaleSnapshot {
  bool connected = false;
  bool simulated = false;
  std::optional<std::vector<std::string>> commands;
  std::string code;
  std::optional<domain::weighing::State> reading;
};

// A balance somewhere else that answers the operations itself.
class ScaleControl {
 public:
  virtual ~ScaleControl() = default;
  virtual errs::Result<ScaleSnapshot> QueryScale(const ctx::Context& c,
                                                 const ScaleRequest& request) = 0;
};

// The bench of one balance. One that also offers ScaleCommandLister tells
// which commands the balance has.
class ScaleBench {
 public:
  virtual ~ScaleBench() = default;
  virtual std::pair<clock::Instant, bool> LastReading() const = 0;
  virtual domain::weighing::SettleResult Settle(const ctx::Context& c,
                                                std::chrono::nanoseconds wait) = 0;
  virtual errs::Result<void> Tare(const ctx::Context& c) = 0;
  virtual errs::Result<void> Zero(const ctx::Context& c) = 0;
};

class ScaleCommandLister {
 public:
  virtual ~ScaleCommandLister() = default;
  virtual std::vector<std::string> ScaleCommands() const = 0;
};

// The weighing bench as the routes' bench.
std::shared_ptr<ScaleBench> ScaleBenchOver(std::shared_ptr<domain::weighing::Bench> bench);

// The commissioning contract's records, as the routes answer them.
using ScalePort = scalecommission::Port;
using ScaleSniffResult = scalecommission::SniffResult;
using ScaleSniffReport = scalecommission::Report;

// Serial port listing and sniffing while a balance is commissioned. The
// two protocol-specific sniffers are offered through ScaleSBICommission and
// ScalePNJCommission.
class ScaleCommission {
 public:
  virtual ~ScaleCommission() = default;
  // Ranked, best first.
  virtual errs::Result<std::vector<ScalePort>> Ports(const ctx::Context& c) = 0;
  virtual errs::Result<ScaleSniffReport> Sniff(const ctx::Context& c, std::string_view port) = 0;
};
class ScaleSBICommission {
 public:
  virtual ~ScaleSBICommission() = default;
  virtual errs::Result<ScaleSniffReport> SniffSBI(const ctx::Context& c, std::string_view port) = 0;
};
class ScalePNJCommission {
 public:
  virtual ~ScalePNJCommission() = default;
  virtual errs::Result<ScaleSniffReport> SniffPNJ(const ctx::Context& c, std::string_view port) = 0;
};

struct ScaleDeps {
  // Every query is handed to it unchanged when present.
  std::shared_ptr<ScaleControl> remote;
  // Used when balance is absent.
  std::shared_ptr<ScaleBench> bench;
  // The bench of the balance running now, asked at every query.
  std::function<std::shared_ptr<ScaleBench>()> balance;
  // Whether the balance in use is the simulator, asked at every query (a
  // running balance may be switched); none: it is not.
  std::function<bool()> simulated;
  // Loads the pan of the simulated balance in use (a demonstration weighs
  // on it as on a real one); none, or a real balance in use:
  // scale.command_not_supported.
  std::function<errs::Result<void>(const ctx::Context&, domain::weighing::Mass)> place;
  // Without a clock no balance counts as connected.
  clock::NowFunc now;
  std::shared_ptr<ScaleCommission> commission;

  // Runs one balance operation: request.invalid_parameter for an unknown
  // action or a wait out of bounds; a failure at the balance is the
  // snapshot's code.
  errs::Result<ScaleSnapshot> QueryScale(const ctx::Context& c, std::string_view action,
                                         std::int64_t wait_millis) const;
};

void RegisterScale(APIMux& mux, const ScaleDeps& deps);

// The request came through the workstation's own device handler.
ctx::Context WithLocalDeviceRequest(const ctx::Context& parent);
// The caller of a device configuration route: on a local request any
// pharmacy session, else a pharmacy administrator. Answers the refusal
// itself and gives nothing.
std::optional<tenant::ID> DeviceConfigurationTenant(httpx::ResponseWriter& w,
                                                    const httpx::Request& r);

}  // namespace kalvento::httpapi
