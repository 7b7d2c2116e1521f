#pragma once

// The balance of the workstation's hardware: the scale routes' queries,
// which keep a waiting capture from being tared or zeroed away, and the
// balance as a bench and pan memory beside other readers.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/weighing/bench.h"
#include "internal/domain/weighing/values.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/localhardware/hardware.h"
#include "internal/services/scalecontrol/ports.h"

namespace kalvento::services::localhardware {

class HardwareScale final : public scalecontrol::ScaleControl {
 public:
  explicit HardwareScale(NetworkLocalHardware& hardware) : hw_(hardware) {}

  // The balance operation of the workstation's scale routes; tare and zero
  // are refused with scale.capture_pending while a capture waits for its
  // empty pan.
  errs::Result<scalecontrol::ScaleSnapshot> QueryScale(
      const ctx::Context& c, const scalecontrol::ScaleRequest& request) override;

  domain::weighing::SettleResult Settle(const ctx::Context& c, std::chrono::nanoseconds window);
  errs::Result<void> Tare(const ctx::Context& c);
  errs::Result<void> Zero(const ctx::Context& c);
  std::pair<clock::Instant, bool> LastReading();
  std::vector<std::string> ScaleCommands();
  errs::Result<void> Accept(const ctx::Context& c,
                            const domain::weighing::Measurement& measurement);

 private:
  // Under the hardware's exclusive hold (Write), with the record it hands out.
  errs::Result<scalecontrol::ScaleSnapshot> ObserveCapture(NetworkHardwareRecord& record,
                                                           scalecontrol::ScaleSnapshot snapshot);
  errs::Result<void> WithScale(
      const ctx::Context& c,
      const std::function<errs::Result<void>(const ctx::Context&, scalecontrol::ScaleBench&)>& fn);

  NetworkLocalHardware& hw_;
};

}  // namespace kalvento::services::localhardware
