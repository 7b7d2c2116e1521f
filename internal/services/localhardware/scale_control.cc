/*
 * Runs each use of the workstation's balance as an operation admitted by Begin and carried out
 * under a hold on the hardware. QueryScale uses Write, because its answer can change the record:
 * ObserveCapture notes the first empty pan after a capture and hides readings until then. The
 * bench methods share WithScale, which uses Hold and fails when there is no bench.
 */
#include "internal/services/localhardware/scale_control.h"

#include <memory>
#include <optional>

#include "internal/kernel/keyvault/errors.h"
#include "internal/services/scalecontrol/query.h"
#include "internal/services/scalecontrol/scalecontrol.h"

namespace kalvento::services::localhardware {

namespace wg = domain::weighing;

using Operation = NetworkLocalHardware::Operation;

// For an uncommitted capture, a good reading of a loaded pan becomes scale.capture_pending without
// a reading; once the capture is committed, the same reading passes unchanged.
errs::Result<scalecontrol::ScaleSnapshot> HardwareScale::ObserveCapture(
    NetworkHardwareRecord& record, scalecontrol::ScaleSnapshot snapshot) {
  const std::optional<LocalCaptureState>& held = record.capture();
  if (!held || held->empty_seen) return snapshot;
  // Only a real balance's reading without a code counts as an empty pan; a simulated one must not
  // release a capture.
  if (!snapshot.simulated && snapshot.code.empty() && snapshot.reading &&
      snapshot.reading->advice == wg::Advice::kPanEmpty) {
    LocalCaptureState seen = *held;
    seen.empty_seen = true;
    if (seen.previous != nullptr) {
      // The predecessor is shared through a pointer, so it is copied before the change and other
      // holders keep their value.
      auto previous = std::make_shared<LocalCaptureState>(*seen.previous);
      previous->empty_seen = true;
      seen.previous = std::move(previous);
    }
    // If the save fails, the caller gets that error and no snapshot, so an empty pan is not
    // reported before it is recorded.
    KV_TRY(record.SaveState(seen, record.devices()));
    return snapshot;
  }
  // A snapshot that already has a code keeps it, so a balance fault is not hidden behind the
  // waiting capture.
  if (!held->committed && snapshot.code.empty()) {
    snapshot.code = "scale.capture_pending";
    snapshot.reading.reset();
  }
  return snapshot;
}

errs::Result<scalecontrol::ScaleSnapshot> HardwareScale::QueryScale(
    const ctx::Context& c, const scalecontrol::ScaleRequest& request) {
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  return hw_.Write(
      op, [&](NetworkHardwareRecord& record) -> errs::Result<scalecontrol::ScaleSnapshot> {
        const std::optional<LocalCaptureState>& held = record.capture();
        const scalecontrol::Request asked{.action = request.action,
                                          .wait_millis = request.wait_millis};
        // Decided before the bench is asked, so no command reaches the balance. An invalid request
        // skips this and is left to QueryBalance.
        if (held && !held->committed && !held->empty_seen && asked.Valid() &&
            (request.action == scalecontrol::kActionTare ||
             request.action == scalecontrol::kActionZero)) {
          scalecontrol::ScaleSnapshot refused;
          refused.code = "scale.capture_pending";
          return refused;
        }
        scalecontrol::BalanceQuery query;
        if (RunningBalance* scale = hw_.scale()) {
          // The closure owns the bench, which therefore lives as long as the query.
          query.bench = [bench = scale->Current()] { return bench; };
          // Taken with the bench: the exclusive hold on the hardware keeps
          // the balance from being switched during the query.
          query.simulated = [simulated = scale->Simulated()] { return simulated; };
          query.now = scale->Clock();
        }
        KV_ASSIGN_OR_RETURN(
            scalecontrol::ScaleSnapshot snapshot,
            scalecontrol::QueryBalance(op.context(), query, request.action, request.wait_millis));
        return ObserveCapture(record, std::move(snapshot));
      });
}

errs::Result<void> HardwareScale::WithScale(
    const ctx::Context& c,
    const std::function<errs::Result<void>(const ctx::Context&, scalecontrol::ScaleBench&)>& fn) {
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  return hw_.Hold(op, [&]() -> errs::Result<void> {
    // A missing running balance and one without a current bench are treated alike. The local
    // pointer keeps the bench alive while fn runs.
    std::shared_ptr<scalecontrol::ScaleBench> bench =
        hw_.scale() != nullptr ? hw_.scale()->Current() : nullptr;
    if (bench == nullptr) return errs::Fail(keyvault::kErrStorageUnavailable);
    return fn(op.context(), *bench);
  });
}

wg::SettleResult HardwareScale::Settle(const ctx::Context& c, std::chrono::nanoseconds window) {
  wg::SettleResult out;
  auto ran = WithScale(c, [&](const ctx::Context& op, scalecontrol::ScaleBench& bench) {
    out = bench.Settle(op, window);
    return errs::Result<void>();
  });
  // The callback itself never fails, so an error here means the bench was not asked; the bench's
  // own error is already in out.
  if (!ran) out.error = ran.error();
  return out;
}

errs::Result<void> HardwareScale::Tare(const ctx::Context& c) {
  return WithScale(
      c, [](const ctx::Context& op, scalecontrol::ScaleBench& bench) { return bench.Tare(op); });
}

errs::Result<void> HardwareScale::Zero(const ctx::Context& c) {
  return WithScale(
      c, [](const ctx::Context& op, scalecontrol::ScaleBench& bench) { return bench.Zero(op); });
}

std::pair<clock::Instant, bool> HardwareScale::LastReading() {
  std::pair<clock::Instant, bool> out{clock::Instant{}, false};
  auto ran =
      WithScale(ctx::Background(), [&](const ctx::Context&, scalecontrol::ScaleBench& bench) {
        out = bench.LastReading();
        return errs::Result<void>();
      });
  // A hold that fails looks like a balance with no reading yet: the flag is false and the instant
  // is not to be used.
  if (!ran) return {clock::Instant{}, false};
  return out;
}

std::vector<std::string> HardwareScale::ScaleCommands() {
  std::vector<std::string> out;
  auto ran =
      WithScale(ctx::Background(), [&](const ctx::Context&, scalecontrol::ScaleBench& bench) {
        out = bench.ScaleCommands();
        return errs::Result<void>();
      });
  if (!ran) return {};
  return out;
}

errs::Result<void> HardwareScale::Accept(const ctx::Context& c,
                                         const wg::Measurement& measurement) {
  return WithScale(c, [&](const ctx::Context&, scalecontrol::ScaleBench&) {
    // The dereference relies on WithScale, which calls back only when a running balance with a
    // bench exists.
    hw_.scale()->Accept(measurement);
    return errs::Result<void>();
  });
}

}  // namespace kalvento::services::localhardware
