#pragma once

// The workstation's device assignment over its hardware: the stored
// assignment, and the balance it leads to taken into use when it changes.

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/localhardware/hardware.h"
#include "internal/services/setup/devices.h"

namespace kalvento::services::localhardware {

class HardwareDevices final : public setup::DeviceAssignment {
 public:
  explicit HardwareDevices(NetworkLocalHardware& hardware) : hw_(hardware) {}

  // The stored assignment and whether the balance in use is the one it
  // names; a demonstration's empty assignment reads as the simulators.
  errs::Result<setup::DeviceState> Devices(const ctx::Context& c) override;
  // Validates, trims and stores the assignment, then takes its balance
  // into use. A change of balance drops a committed capture and is refused
  // with scale.capture_pending while one waits.
  errs::Result<setup::DeviceState> SaveDevices(const ctx::Context& c,
                                               const setup::Devices& devices) override;

 private:
  // The state of the record's assignment, under the hardware's hold.
  setup::DeviceState DeviceStateOf(const NetworkHardwareRecord& record) const;

  NetworkLocalHardware& hw_;
};

}  // namespace kalvento::services::localhardware
