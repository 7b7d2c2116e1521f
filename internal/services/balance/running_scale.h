#pragma once

// The one balance in use, switched under one lock when a new device
// assignment is stored, while weighings may be running. It is the weighing
// pan memory, the source of the scale routes' bench and the answer to which
// serial port the balance in use holds; the scale routes read it through
// the composition root's ScaleDepsOf.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/domain/weighing/bench.h"
#include "internal/domain/weighing/record.h"
#include "internal/kernel/config/config.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/balance/scale_commission.h"
#include "internal/services/balance/scale_open.h"
#include "internal/services/scalecontrol/ports.h"
#include "internal/services/setup/devices.h"

namespace kalvento::balance {

// Opens a configuration; listed as for OpenScaleDevice.
using ScaleOpener = std::function<errs::Result<OpenedScale>(
    const config::ScaleConfig&, const clock::NowFunc&, const PortLister& listed)>;

struct RunningScaleOptions {
  clock::NowFunc now = clock::Now;
  // OpenScaleDevice when empty.
  ScaleOpener open{};
  // Re-locates a moved stored serial balance at construction; none skips it.
  ScaleProver prover{};
  // The listing a stored serial balance must be part of; SystemPorts when
  // empty.
  PortLister list{};
  std::optional<logx::Logger> logger{};  // the process default when absent
};

class RunningScale final : public domain::weighing::PanMemory, public setup::DeviceRuntime {
 public:
  // Opens the balance that the environment and the stored assignment choose
  // (re-located by the prover); fails when it cannot be opened.
  static errs::Result<std::shared_ptr<RunningScale>> New(const ctx::Context& c,
                                                         config::ScaleConfig env,
                                                         const setup::Devices& stored,
                                                         RunningScaleOptions options = {});

  // The bench in use as the scale routes' bench; none without a balance.
  std::shared_ptr<scalecontrol::ScaleBench> Current() const KV_EXCLUDES(mu_);
  bool Simulated() const KV_EXCLUDES(mu_);
  // Loads the pan of the simulated balance in use; scale.command_not_supported
  // for any other balance (a real pan is loaded by hand).
  errs::Result<void> Place(domain::weighing::Mass load) KV_EXCLUDES(mu_);
  void Accept(const domain::weighing::Measurement& measurement) override KV_EXCLUDES(mu_);
  std::pair<clock::Instant, bool> LastReading() const KV_EXCLUDES(mu_);

  // The balance in use is the one the assignment names (always, when it
  // names none; the simulator's name is the simulator, however it was
  // chosen).
  bool UsesDevices(const setup::Devices& devices) const override KV_EXCLUDES(mu_);
  // Takes the balance the assignment chooses into use; false (logged) when
  // it cannot be opened, the old balance staying in use; otherwise
  // UsesDevices.
  bool ApplyDevices(const ctx::Context& c, const setup::Devices& devices) override KV_EXCLUDES(mu_);
  // The serial port of the balance in use as configured; empty for none.
  std::string SerialPortInUse() const KV_EXCLUDES(mu_);
  // How the balance in use is connected and which protocol it speaks; zero
  // for none.
  setup::ScaleInUse InUse() const override KV_EXCLUDES(mu_);

  // The environment's choice as given at construction.
  const config::ScaleConfig& Env() const { return env_; }
  // The configuration of the balance in use.
  config::ScaleConfig Config() const KV_EXCLUDES(mu_);
  // The clock of every opening and of the balance's readings.
  const clock::NowFunc& Clock() const { return now_; }
  // Closes the driver in use and forgets it and its bench, keeping the
  // configuration: the end of a workstation's hardware. The server's
  // running balance is never closed; its drivers close when replaced.
  errs::Result<void> CloseDevice() KV_EXCLUDES(mu_);

 private:
  RunningScale(config::ScaleConfig env, RunningScaleOptions options);
  friend std::shared_ptr<RunningScale> OpenRunningScale(const ctx::Context& c,
                                                        config::ScaleConfig env,
                                                        const setup::Devices& stored,
                                                        RunningScaleOptions options);

  errs::Result<void> ReplaceLocked(const config::ScaleConfig& cfg) KV_REQUIRES(mu_);

  const config::ScaleConfig env_;
  const clock::NowFunc now_;
  const ScaleOpener open_;
  const PortLister list_;
  const logx::Logger log_;
  mutable sync::Mutex mu_;
  config::ScaleConfig cfg_ KV_GUARDED_BY(mu_);
  std::shared_ptr<domain::weighing::BalanceBench> bench_ KV_GUARDED_BY(mu_);
  std::shared_ptr<scalecontrol::ScaleBench> route_bench_ KV_GUARDED_BY(mu_);
  std::shared_ptr<devices::scale::Scale> device_ KV_GUARDED_BY(mu_);
  bool sim_ KV_GUARDED_BY(mu_) = false;
  std::shared_ptr<devices::scale::Simulator> simulator_ KV_GUARDED_BY(mu_);
};

// RunningScale::New; when the balance cannot be opened, logged, a running
// scale with no balance in use that a later assignment can still switch.
std::shared_ptr<RunningScale> OpenRunningScale(const ctx::Context& c, config::ScaleConfig env,
                                               const setup::Devices& stored,
                                               RunningScaleOptions options = {});

// The serial port of the running balance; empty without one.
std::string SerialPortInUse(const RunningScale* running);

// Builds the commissioning seam, with the sniffers it names, around the
// check for the port in use.
using CommissionBuilder = std::function<errs::Result<scalecontrol::ScaleCommissionSeam>(
    std::function<std::string()> in_use)>;

// The commissioning seam that never sniffs the running balance's port; none
// (logged) when it cannot be built.
scalecontrol::ScaleCommissionSeam ScaleCommissionOf(std::shared_ptr<RunningScale> running,
                                                    const logx::Logger& log,
                                                    const CommissionBuilder& build = {});

}  // namespace kalvento::balance
