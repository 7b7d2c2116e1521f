/*
 * Reads and saves the device assignment under the hardware's access lock. Reading shares the lock
 * and reports the stored assignment with the state of the running balance. Saving takes it alone,
 * settles what happens to a capture from the old balance, stores the record and then switches the
 * balance, so that no other operation under the lock sees a half-made change.
 */
#include "internal/services/localhardware/device_assignment.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/services/balance/scale_open.h"

namespace kalvento::services::localhardware {

namespace {

// Whether the two assignments lead to other balances when the environment
// chooses none.
bool OtherBalance(const setup::Devices& a, const setup::Devices& b) {
  // Compares the configurations that the assignments lead to, not their fields, so two assignments
  // that differ in writing but reach the same balance do not count as a change.
  return !kalvento::balance::SameScaleConfig(kalvento::balance::ScaleConfigOf({}, a),
                                             kalvento::balance::ScaleConfigOf({}, b));
}

}  // namespace

setup::DeviceState HardwareDevices::DeviceStateOf(const NetworkHardwareRecord& record) const {
  const setup::Devices& stored = record.devices();
  setup::DeviceState out{.devices = stored};
  if (hw_.demo() && stored.IsZero()) {
    out.devices = setup::Devices{.printer = std::string(kSimulatedPrinter),
                                 .scale = std::string(kSimulatedScale),
                                 .card_reader = std::string(kSimulatedCardReader)};
  }
  // The stored assignment, not the substitute, is what the balance runs.
  out.scale_running = hw_.scale() != nullptr && hw_.scale()->Runs(stored);
  if (hw_.scale() != nullptr) out.scale_in_use = hw_.scale()->InUse();
  return out;
}

errs::Result<setup::DeviceState> HardwareDevices::Devices(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const NetworkLocalHardware::Operation op, hw_.Begin(c));
  return hw_.Read(op, [this](const NetworkHardwareRecord& record) {
    return errs::Result<setup::DeviceState>(DeviceStateOf(record));
  });
}

errs::Result<setup::DeviceState> HardwareDevices::SaveDevices(const ctx::Context& c,
                                                              const setup::Devices& devices) {
  KV_TRY(devices.Validate());
  const setup::Devices next = devices.Normalised();
  // The simulators' names are compared exactly, hence the check on the normalised copy.
  if (hw_.demo() && !SimulatedDevicesOnly(next)) {
    return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
  KV_ASSIGN_OR_RETURN(const NetworkLocalHardware::Operation op, hw_.Begin(c));
  return hw_.Write(
      op,
      [&](NetworkHardwareRecord& record) -> errs::Result<setup::DeviceState> {
        // Works on a copy, so a refusal below leaves the record as it was.
        std::optional<LocalCaptureState> capture = record.capture();
        if (capture && OtherBalance(next, record.devices())) {
          // A weight that the server has recorded, or one already taken off
          // the pan, no longer ties the workstation to the balance it came
          // from.
          if (capture->committed || (capture->request.empty() && capture->empty_seen)) {
            capture.reset();
          } else {
            // An uncommitted capture with a request is refused here even when empty_seen is true.
            // Without a request, empty_seen decides: true drops the capture, false refuses the
            // change.
            return errs::Fail(apperr::Conflict("scale.capture_pending"));
          }
        }
        // Stored before the switch: if saving fails, the old balance stays in use. If the switch
        // fails afterwards, the assignment remains stored and scale_running tells the caller.
        KV_TRY(record.SaveState(capture, next));
        const bool running =
            hw_.scale() != nullptr && hw_.scale()->ApplyDevices(op.context(), next);
        // Goes through DeviceStateOf so that an empty assignment reads as the simulators here too.
        if (hw_.demo()) return DeviceStateOf(record);
        return setup::DeviceState{
            .devices = next,
            .scale_running = running,
            .scale_in_use = hw_.scale() != nullptr ? hw_.scale()->InUse() : setup::ScaleInUse{}};
      },
      NetworkLocalHardware::RecordCheck::kPresent);
}

}  // namespace kalvento::services::localhardware
