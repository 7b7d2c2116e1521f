#pragma once

// The desktop edition's opening of its workstation hardware: the private
// data directory and its local-hardware directory, the single-instance
// lock, the sealed record, the running balance from the stored assignment,
// the commissioning seam and the printers.

#include <functional>
#include <memory>
#include <string>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/localhardware/hardware.h"
#include "internal/services/localhardware/local_hardware.h"

namespace kalvento::services::localhardware {

// What the paired desktop edition knows of its installation.
struct LocalHardwareConfig {
  // The installation's master key: exactly 32 bytes.
  ossl::SecretBytes master_key{};
  // The data directory: an absolute path.
  std::string data_dir{};
  // The server connection is a demonstration's.
  bool demo = false;
};

// Starts the running balance of the stored assignment (the simulated one in
// a demonstration).
using BalanceOpener = std::function<errs::Result<std::shared_ptr<RunningBalance>>(
    const ctx::Context& c, const setup::Devices& stored, bool demo)>;
using PrintersOpener = std::function<errs::Result<std::shared_ptr<LocalPrintersRuntime>>()>;
// Builds the serial commissioning seam; in_use gives the serial port of the
// running balance.
using CommissionOpener = std::function<errs::Result<scalecontrol::ScaleCommissionSeam>(
    std::function<std::string()> in_use)>;

// The storage-unavailable sentinel for a configuration that is not the
// paired desktop edition's or a missing opener; a second instance is refused
// with the instance lock's error; a demonstration whose stored assignment or
// print profile names other than the simulated devices, or any device
// media, with authz.forbidden. A committed capture whose pan was not seen
// empty is handed back to the balance. Whatever was acquired before a
// failure is closed again.
errs::Result<std::unique_ptr<LocalHardware>> OpenNetworkLocalHardware(
    const ctx::Context& c, const BalanceOpener& open_balance, const PrintersOpener& open_printers,
    const CommissionOpener& open_commission, const LocalHardwareConfig& config);

}  // namespace kalvento::services::localhardware
