#include "internal/services/localhardware/device_assignment.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/services/balance/scale_open.h"

namespace kalvento::services::localhardware {

namespace {

// Whether the two assignments lead to other balances when the environment
// chooses none.
bool OtherBalance(const setup::Devices& a, const setup::Devices& b) {
  return !kalvento::balance::SameScaleConfig(kalvento::balance::ScaleConfigOf({}, a),
                                             kalvento::balance::ScaleConfigOf({}, b));
}

}  // namespace

setup::DeviceState HardwareDevices::DeviceStateLocked() {
  const setup::Devices& stored = hw_.record_->devices();
  setup::DeviceState out{.devices = stored};
  if (hw_.demo_ && stored.IsZero()) {
    out.devices = setup::Devices{.printer = std::string(kSimulatedPrinter),
                                 .scale = std::string(kSimulatedScale),
                                 .card_reader = std::string(kSimulatedCardReader)};
  }
  // The stored assignment, not the substitute, is what the balance runs.
  out.scale_running = hw_.scale_ != nullptr && hw_.scale_->Runs(stored);
  return out;
}

errs::Result<setup::DeviceState> HardwareDevices::Devices(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const NetworkLocalHardware::Operation op, hw_.Begin(c));
  sync::ReaderMutexLock l(hw_.access_);
  KV_TRY(hw_.RecordInOrder(op));
  return DeviceStateLocked();
}

errs::Result<setup::DeviceState> HardwareDevices::SaveDevices(const ctx::Context& c,
                                                              const setup::Devices& devices) {
  KV_TRY(devices.Validate());
  const setup::Devices next = devices.Normalised();
  if (hw_.demo_ && !SimulatedDevicesOnly(next)) {
    return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
  KV_ASSIGN_OR_RETURN(const NetworkLocalHardware::Operation op, hw_.Begin(c));
  sync::WriterMutexLock l(hw_.access_);
  KV_TRY(op.Live());
  if (!hw_.record_) return errs::Fail(keyvault::kErrStorageUnavailable);
  std::optional<LocalCaptureState> capture = hw_.record_->capture();
  if (capture && OtherBalance(next, hw_.record_->devices())) {
    // A weight that the server has recorded, or one already taken off the
    // pan, no longer ties the workstation to the balance it came from.
    if (capture->committed || (capture->request.empty() && capture->empty_seen)) {
      capture.reset();
    } else {
      return errs::Fail(apperr::Conflict("scale.capture_pending"));
    }
  }
  KV_TRY(hw_.record_->SaveState(capture, next));
  const bool running = hw_.scale_ != nullptr && hw_.scale_->ApplyDevices(op.context(), next);
  if (hw_.demo_) return DeviceStateLocked();
  return setup::DeviceState{.devices = next, .scale_running = running};
}

}  // namespace kalvento::services::localhardware
