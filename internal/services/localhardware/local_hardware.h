#pragma once

// The workstation's hardware with one adapter per port family over it, in
// one object: the adapters hold the hardware by reference, so they go
// before it, and whoever owns this object owns both.

#include <memory>
#include <utility>

#include "internal/services/localhardware/capture_journal.h"
#include "internal/services/localhardware/commission.h"
#include "internal/services/localhardware/device_assignment.h"
#include "internal/services/localhardware/hardware.h"
#include "internal/services/localhardware/print_flow.h"
#include "internal/services/localhardware/printers.h"
#include "internal/services/localhardware/scale_control.h"
#include "internal/services/localhardware/station_printing.h"

namespace kalvento::services::localhardware {

struct LocalHardware {
  explicit LocalHardware(LocalHardwareParts parts)
      : hardware(std::move(parts)),
        devices(hardware),
        captures(hardware),
        scale(hardware),
        commission(hardware),
        printers(hardware),
        profiles(hardware),
        bench(hardware),
        flow(hardware) {}
  LocalHardware(const LocalHardware&) = delete;
  LocalHardware& operator=(const LocalHardware&) = delete;

  // The guard and the state; closed when this object goes.
  NetworkLocalHardware hardware;
  HardwareDevices devices;
  HardwareCaptures captures;
  HardwareScale scale;
  HardwareCommission commission;
  HardwarePrinters printers;
  HardwarePrintProfiles profiles;
  HardwarePrintBench bench;
  HardwarePrintFlow flow;
};

// One adapter of shared hardware that keeps the whole object, for the
// consumers that share its ownership (the routes' options).
template <class Adapter>
std::shared_ptr<Adapter> Share(const std::shared_ptr<LocalHardware>& hardware,
                               Adapter LocalHardware::*adapter) {
  return std::shared_ptr<Adapter>(hardware, &((*hardware).*adapter));
}

}  // namespace kalvento::services::localhardware
