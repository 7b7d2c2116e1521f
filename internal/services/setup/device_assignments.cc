#include "internal/services/setup/device_assignments.h"

#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/setup/repository.h"

namespace kalvento::setup {

DeviceAssignments::DeviceAssignments(std::shared_ptr<DeviceAssignment> workstation,
                                     const Repository* record,
                                     std::shared_ptr<DeviceRuntime> runtime)
    : workstation_(std::move(workstation)),
      record_(record ? std::optional<Repository>(*record) : std::nullopt),
      runtime_(std::move(runtime)) {}

errs::Result<DeviceState> DeviceAssignments::Read(const ctx::Context& c) const {
  if (workstation_) return workstation_->Devices(c);
  if (!record_) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(Devices stored, record_->Devices(c));
  const bool running = runtime_ && runtime_->UsesDevices(stored);
  return DeviceState{.devices = std::move(stored),
                     .scale_running = running,
                     .scale_in_use = runtime_ ? runtime_->InUse() : ScaleInUse{}};
}

errs::Result<DeviceState> DeviceAssignments::Write(const ctx::Context& c, const Devices& devices) {
  KV_TRY(devices.Validate());
  if (!workstation_ && !record_) return errs::Fail(apperr::New("internal.unavailable"));
  KV_TRY(assigning_.LockContext(c));
  sync::ScopedLock<contextlock::Mutex> held(assigning_, sync::kAdoptLock);
  if (workstation_) return workstation_->SaveDevices(c, devices.Normalised());
  KV_ASSIGN_OR_RETURN(Devices stored, record_->SaveDevices(c, devices));
  const bool running = runtime_ && runtime_->ApplyDevices(c, stored);
  return DeviceState{.devices = std::move(stored),
                     .scale_running = running,
                     .scale_in_use = runtime_ ? runtime_->InUse() : ScaleInUse{}};
}

}  // namespace kalvento::setup
