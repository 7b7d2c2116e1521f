#include "internal/services/localhardware/capture_journal.h"

#include <memory>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/services/scalecontrol/scalecontrol.h"

namespace kalvento::services::localhardware {

namespace wg = domain::weighing;

using Operation = NetworkLocalHardware::Operation;

errs::Result<std::optional<LocalCaptureState>> HardwareCaptures::Capture(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  return hw_.Read(op, [](const NetworkHardwareRecord& record) {
    return errs::Result<std::optional<LocalCaptureState>>(record.capture());
  });
}

errs::Result<void> HardwareCaptures::PrepareCapture(const ctx::Context& c,
                                                    LocalCaptureState pending) {
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  return hw_.Write(op, [&](NetworkHardwareRecord& record) -> errs::Result<void> {
    const std::optional<LocalCaptureState>& held = record.capture();
    if (held && !held->committed) return errs::Fail(apperr::Conflict("scale.capture_pending"));
    pending.committed = false;
    pending.previous = nullptr;
    if (held && !held->empty_seen) {
      LocalCaptureState previous = *held;
      previous.previous = nullptr;
      pending.previous = std::make_shared<const LocalCaptureState>(std::move(previous));
    }
    return record.SaveState(pending, record.devices());
  });
}

errs::Result<void> HardwareCaptures::DiscardCapture(const ctx::Context& c, const tenant::ID& tenant,
                                                    std::string_view capture_id) {
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  return hw_.Write(op, [&](NetworkHardwareRecord& record) -> errs::Result<void> {
    const std::optional<LocalCaptureState>& held = record.capture();
    if (!held || held->committed || held->value.id != capture_id ||
        held->tenant != tenant.String()) {
      return {};
    }
    std::optional<LocalCaptureState> kept;
    if (held->previous != nullptr) kept = *held->previous;
    return record.SaveState(kept, record.devices());
  });
}

errs::Result<void> HardwareCaptures::CommitCapture(const ctx::Context& c, const tenant::ID& tenant,
                                                   std::string_view capture_id,
                                                   const wg::Measurement& measurement) {
  const bool from_scale = measurement.Source() == wg::Source::kScale;
  const scalecontrol::Capture value{
      .id = std::string(capture_id),
      .mass = measurement.Mass(),
      .stability = from_scale ? measurement.Stability() : wg::Stability::kUnknown};
  if (!tenant.Validate() || tenant.IsPlatform() || !value.Valid() || !from_scale) {
    return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  }
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  return hw_.Write(op, [&](NetworkHardwareRecord& record) -> errs::Result<void> {
    RunningBalance* scale = hw_.scale();
    if (scale == nullptr || scale->Current() == nullptr || scale->Simulated() ||
        !scale->UsesDevices(record.devices())) {
      return errs::Fail(apperr::Conflict("scale.agent_not_configured"));
    }
    const std::optional<LocalCaptureState>& held = record.capture();
    if (!held || !(held->value == value) || held->tenant != tenant.String()) {
      return errs::Fail(apperr::Conflict("scale.capture_pending"));
    }
    if (held->committed) return {};
    const bool pan_cleared = held->empty_seen;
    LocalCaptureState committed = *held;
    committed.committed = true;
    committed.request.clear();
    committed.previous = nullptr;
    KV_TRY(record.SaveState(committed, record.devices()));
    if (!pan_cleared) scale->Accept(measurement);
    return {};
  });
}

}  // namespace kalvento::services::localhardware
