/*
 * Holds the balance in use and swaps it as a whole: configuration, driver, benches and simulator
 * change together in ReplaceLocked, under mu_. Construction and ApplyDevices both go through it,
 * the first with a configuration resolved from the environment and the stored assignment, the
 * second with one derived anew from env_. Readers take mu_ briefly to copy a value or a shared
 * pointer. Calls into a bench or the simulator then run outside the lock, on an object the copy
 * keeps alive.
 */
#include "internal/services/balance/running_scale.h"

#include <utility>

#include "devices/scale/simulator.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::balance {

// Fills empty options with the defaults and opens nothing: until ReplaceLocked succeeds there is
// no device or bench, and the configuration is a default one.
RunningScale::RunningScale(config::ScaleConfig env, RunningScaleOptions options)
    : env_(std::move(env)),
      now_(options.now ? std::move(options.now) : clock::NowFunc(clock::Now)),
      open_(options.open ? std::move(options.open)
                         : ScaleOpener([](const config::ScaleConfig& cfg, const clock::NowFunc& now,
                                          const PortLister& listed) {
                             return OpenScaleDevice(cfg, now, listed);
                           })),
      list_(options.list ? std::move(options.list) : SystemPorts()),
      log_(options.logger.value_or(logx::Default())) {}

errs::Result<std::shared_ptr<RunningScale>> RunningScale::New(const ctx::Context& c,
                                                              config::ScaleConfig env,
                                                              const setup::Devices& stored,
                                                              RunningScaleOptions options) {
  // Must come before the next line, which moves env and options away.
  const config::ScaleConfig cfg = ResolvedScaleConfig(c, options.prover, env, stored);
  std::shared_ptr<RunningScale> running(new RunningScale(std::move(env), std::move(options)));
  // Nobody else can hold this lock yet; ReplaceLocked requires it. It is declared after running,
  // so on a failed opening the mutex is released before the object that owns it is destroyed.
  sync::MutexLock lock(running->mu_);
  KV_TRY(running->ReplaceLocked(cfg));
  return running;
}

std::shared_ptr<RunningScale> OpenRunningScale(const ctx::Context& c, config::ScaleConfig env,
                                               const setup::Devices& stored,
                                               RunningScaleOptions options) {
  const logx::Logger log = options.logger.value_or(logx::Default());
  // New gets copies of env and options, because the fallback below still needs both.
  errs::Result<std::shared_ptr<RunningScale>> running = RunningScale::New(c, env, stored, options);
  if (running) return *std::move(running);
  log.Error("app: the configured balance could not be opened", "error", running.error().Message());
  return std::shared_ptr<RunningScale>(new RunningScale(std::move(env), std::move(options)));
}

errs::Result<void> RunningScale::ReplaceLocked(const config::ScaleConfig& cfg) {
  // A stored serial port must be one of this machine's; a port the
  // environment names is the operator's own choice.
  KV_ASSIGN_OR_RETURN(OpenedScale opened,
                      open_(cfg, now_, FromStoredRecord(env_) ? list_ : PortLister{}));
  // Reached only once the new balance is open; a failed opening has returned above with every
  // field untouched, so the old balance stays in use.
  std::shared_ptr<devices::scale::Scale> old = std::move(device_);
  cfg_ = cfg;
  bench_ = std::move(opened.bench);
  // Wrapped once per switch, so Current hands out the same object until the balance is replaced.
  route_bench_ = bench_ ? scalecontrol::ScaleBenchOver(bench_) : nullptr;
  device_ = std::move(opened.device);
  sim_ = opened.simulated;
  simulator_ = std::move(opened.simulator);
  // The old driver is closed last, still under mu_. A failure to close is only logged, since the
  // new balance is already in use.
  if (old != nullptr) {
    if (auto closed = old->Close(); !closed) {
      log_.Warn("app: the replaced balance did not close cleanly", "error",
                closed.error().Message());
    }
  }
  return {};
}

std::shared_ptr<scalecontrol::ScaleBench> RunningScale::Current() const {
  sync::MutexLock lock(mu_);
  return route_bench_;
}

bool RunningScale::Simulated() const {
  sync::MutexLock lock(mu_);
  return sim_;
}

errs::Result<void> RunningScale::Place(domain::weighing::Mass load) {
  std::shared_ptr<devices::scale::Simulator> simulator;
  {
    sync::MutexLock lock(mu_);
    simulator = simulator_;
  }
  if (simulator == nullptr) return errs::Fail(apperr::New("scale.command_not_supported"));
  // The milligram count is passed with three decimals in grams: a load of 1250 mg becomes 1.250 g.
  return simulator->Place(
      devices::scale::Weight::FromParts(load.Milligrams(), 3, devices::scale::Unit::kGram));
}

void RunningScale::Accept(const domain::weighing::Measurement& measurement) {
  std::shared_ptr<domain::weighing::BalanceBench> bench;
  {
    sync::MutexLock lock(mu_);
    bench = bench_;
  }
  // Without a balance the measurement is dropped. If a switch happens after the copy, it goes to
  // the bench just replaced.
  if (bench != nullptr) bench->Accept(measurement);
}

std::pair<clock::Instant, bool> RunningScale::LastReading() const {
  std::shared_ptr<domain::weighing::BalanceBench> bench;
  {
    sync::MutexLock lock(mu_);
    bench = bench_;
  }
  // The false marks the instant as meaningless: no balance, so no reading.
  if (bench == nullptr) return {clock::Instant{}, false};
  return bench->LastReading();
}

bool RunningScale::UsesDevices(const setup::Devices& devices) const {
  const auto [wanted, named] = ScaleFromStoredDevices(devices);
  if (!named) return true;
  sync::MutexLock lock(mu_);
  // A demonstration's assignment names the simulator, which the
  // environment opens: the balance's state is the running one's, so the
  // settings page and the bench never disagree.
  if (textfold::TrimSpace(devices.scale) == kSimulatedScaleName) return sim_;
  // Compares with what the assignment alone asks for, without env_.
  return SameScaleConfig(cfg_, wanted);
}

bool RunningScale::ApplyDevices(const ctx::Context&, const setup::Devices& devices) {
  const config::ScaleConfig wanted = ScaleConfigOf(env_, devices);
  {
    sync::MutexLock lock(mu_);
    // An unchanged configuration is not reopened, so storing the same assignment again does not
    // interrupt the balance. Comparing and replacing under one lock keeps two concurrent
    // assignments from interleaving.
    if (!SameScaleConfig(cfg_, wanted)) {
      if (auto replaced = ReplaceLocked(wanted); !replaced) {
        log_.Error("app: the stored balance could not be taken into use", "error",
                   replaced.error().Message());
        return false;
      }
    }
  }
  // UsesDevices takes mu_ itself, so the block above has to release it first.
  return UsesDevices(devices);
}

std::string RunningScale::SerialPortInUse() const {
  sync::MutexLock lock(mu_);
  // The mode is trimmed and lowercased before comparing, so " Serial " counts as serial.
  if (textfold::Lower(textfold::TrimSpace(cfg_.mode)) != "serial") return "";
  return cfg_.port;
}

setup::ScaleInUse RunningScale::InUse() const {
  sync::MutexLock lock(mu_);
  if (bench_ == nullptr) return {};
  const std::string mode = textfold::Lower(textfold::TrimSpace(cfg_.mode));
  setup::ScaleInUse in_use{.mode = mode, .port = "", .address = "", .dialect = ""};
  // The simulator is reported by the fixed mode name whatever the configured text says, with port,
  // address and dialect left empty.
  if (sim_) {
    in_use.mode = "simulated";
    return in_use;
  }
  if (mode == "serial") in_use.port = cfg_.port;
  if (mode == "tcp") in_use.address = cfg_.address;
  in_use.dialect = textfold::Lower(textfold::TrimSpace(cfg_.dialect));
  return in_use;
}

config::ScaleConfig RunningScale::Config() const {
  sync::MutexLock lock(mu_);
  return cfg_;
}

errs::Result<void> RunningScale::CloseDevice() {
  sync::MutexLock lock(mu_);
  // Moving the pointer out makes a second call find no device and succeed without closing twice.
  // With the simulator forgotten, Place answers scale.command_not_supported from here on.
  std::shared_ptr<devices::scale::Scale> device = std::move(device_);
  bench_ = nullptr;
  route_bench_ = nullptr;
  simulator_ = nullptr;
  if (device == nullptr) return {};
  return device->Close();
}

std::string SerialPortInUse(const RunningScale* running) {
  return running == nullptr ? std::string() : running->SerialPortInUse();
}

scalecontrol::ScaleCommissionSeam ScaleCommissionOf(std::shared_ptr<RunningScale> running,
                                                    const logx::Logger& log,
                                                    const CommissionBuilder& build) {
  // The callback shares ownership of the running balance and asks for its port at each call, so it
  // follows later switches.
  std::function<std::string()> in_use = [running = std::move(running)] {
    return SerialPortInUse(running.get());
  };
  auto built = build ? build(std::move(in_use)) : OpenScaleCommissionSeam(std::move(in_use));
  if (!built) {
    log.Error("app: the balance commissioning seam could not be built", "error",
              built.error().Message());
    return {};
  }
  return *std::move(built);
}

}  // namespace kalvento::balance
