#pragma once

// The workstation's running balance: the balance runtime's running scale,
// started from the stored assignment (the simulated balance in a
// demonstration), as the hardware's RunningBalance.

#include <memory>
#include <string>

#include "internal/services/balance/running_scale.h"
#include "internal/services/balance/scale_commission.h"
#include "internal/services/localhardware/hardware.h"
#include "internal/services/localhardware/open.h"

namespace kalvento::services::localhardware {

class RunningScaleBalance final : public RunningBalance {
 public:
  explicit RunningScaleBalance(std::shared_ptr<kalvento::balance::RunningScale> running)
      : running_(std::move(running)) {}

  std::shared_ptr<scalecontrol::ScaleBench> Current() override { return running_->Current(); }
  bool Simulated() override { return running_->Simulated(); }
  clock::NowFunc Clock() override { return running_->Clock(); }
  bool Runs(const setup::Devices& devices) override;
  bool UsesDevices(const setup::Devices& devices) override {
    return running_->UsesDevices(devices);
  }
  bool ApplyDevices(const ctx::Context& c, const setup::Devices& devices) override {
    return running_->ApplyDevices(c, devices);
  }
  void Accept(const domain::weighing::Measurement& measurement) override {
    running_->Accept(measurement);
  }
  std::string SerialPortInUse() override { return running_->SerialPortInUse(); }
  setup::ScaleInUse InUse() override { return running_->InUse(); }
  errs::Result<void> CloseDevice() override { return running_->CloseDevice(); }

  const std::shared_ptr<kalvento::balance::RunningScale>& running() const { return running_; }

 private:
  const std::shared_ptr<kalvento::balance::RunningScale> running_;
};

// The balance opener of the paired desktop edition: a running scale whose
// environment chooses no balance, so the stored assignment names it and a
// stored serial port opens only when the options' listing offers it; in a
// demonstration the environment chooses the simulated balance. A balance
// that cannot be opened leaves the workstation without one (logged), which
// a later assignment can still switch; the opening never fails for it.
BalanceOpener RunningScaleOpener(kalvento::balance::RunningScaleOptions options = {});

// The serial commissioning seam of the paired desktop edition, sparing the
// port of the hardware's running balance.
CommissionOpener ScaleCommissionOpener(kalvento::balance::ScaleCommissionOptions options = {});

}  // namespace kalvento::services::localhardware
