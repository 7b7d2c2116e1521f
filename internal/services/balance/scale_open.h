#pragma once

// Which balance is in use and how it is opened: the balance the environment
// chooses wins over the one the stored device assignment names; a stored
// serial balance that moved to another port is found there at start-up;
// the chosen configuration becomes an opened driver behind a weighing
// bench. Serial, network and simulated balances can be opened.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/scale/detect.h"
#include "devices/scale/dialect.h"
#include "devices/scale/driver.h"
#include "devices/scale/serial.h"
#include "internal/domain/weighing/bench.h"
#include "internal/kernel/config/config.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/setup/devices.h"

namespace kalvento::devices::scale {
class Simulator;
}  // namespace kalvento::devices::scale

namespace kalvento::setup {
class Repository;
}

namespace kalvento::balance {

// This machine's serial ports.
using PortLister = std::function<errs::Result<std::vector<devices::scale::SerialPort>>()>;
// The serial ports of /dev.
PortLister SystemPorts();

// An opened balance: the bench over it, the driver behind the bench (the
// caller closes it) and whether it is the simulated balance, with the
// simulator whose pan it weighs. All empty when nothing was to be opened.
struct OpenedScale {
  std::shared_ptr<domain::weighing::BalanceBench> bench;
  std::shared_ptr<devices::scale::Scale> device;
  bool simulated = false;
  std::shared_ptr<devices::scale::Simulator> simulator;
};

// The name under which the simulated balance runs and a demonstration's
// assignment records it.
inline constexpr std::string_view kSimulatedScaleName = "Kalvento Waagensimulator";

// All five fields are equal.
bool SameScaleConfig(const config::ScaleConfig& a, const config::ScaleConfig& b);

// The balance to use: the stored one when the environment chooses none
// (mode empty or "off") and the assignment names one; the environment's
// otherwise.
config::ScaleConfig ScaleConfigOf(const config::ScaleConfig& env, const setup::Devices& stored);
// The stored balance as a configuration ("tcp" for host:port, "serial"
// otherwise) and whether the assignment names one at all.
std::pair<config::ScaleConfig, bool> ScaleFromStoredDevices(const setup::Devices& stored);
// A balance in use can only come from the stored assignment.
bool FromStoredRecord(const config::ScaleConfig& env);

// Asks where a stored serial balance answers now.
using ScaleProver = std::function<errs::Result<devices::scale::Resolution>(
    const ctx::Context&, const config::ScaleConfig&)>;
// The server's prover: a serial detector at the configuration's baud rate
// resolving the configured port among the listed ports. A port the listing
// does not offer is never opened, the configured one included.
ScaleProver SystemScaleProver(PortLister list = {});
// ScaleConfigOf, with a stored serial port replaced by the one other port
// where the prover found the balance (and its dialect). Never fails: a prover
// failure keeps the stored port.
config::ScaleConfig ResolvedScaleConfig(const ctx::Context& c, const ScaleProver& prover,
                                        const config::ScaleConfig& env,
                                        const setup::Devices& stored);

// The stored assignment; empty without a repository or when it cannot be
// read.
setup::Devices StoredDevices(const ctx::Context& c, const setup::Repository* repository);

// The protocol of that name (exact, trimmed; empty is the first).
errs::Result<devices::scale::Dialect> ScaleDialectOf(std::string_view name);

// Opens the configured balance. With listed set, a serial balance opens only
// a port that the listing offers (checked at every connection: anything else
// is kErrDisconnected); without it, any character device.
errs::Result<OpenedScale> OpenScaleDevice(const config::ScaleConfig& cfg, clock::NowFunc now,
                                          const PortLister& listed = {});

}  // namespace kalvento::balance
