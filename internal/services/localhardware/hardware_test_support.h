#pragma once

// The hardware tests' stand-ins: a balance whose readings the test sets
// (the running balance is its own component), the simulated printer behind
// the print client as the workstation's printers, and an inventory whose
// printers and media the test lists.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/printing/modes.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/localhardware/hardware.h"

namespace kalvento::services::localhardware::fixtures {

namespace wg = domain::weighing;

// A bench that answers every settle with the state the test set and counts
// the commands it received.
class SetBench final : public scalecontrol::ScaleBench {
 public:
  std::pair<clock::Instant, bool> LastReading() const override { return {clock::Now(), true}; }
  wg::SettleResult Settle(const ctx::Context&, std::chrono::nanoseconds window) override {
    sync::MutexLock l(mu_);
    last_window_ = window;
    return wg::SettleResult{.state = state_, .error = failure_};
  }
  errs::Result<void> Tare(const ctx::Context&) override {
    ++tares;
    return {};
  }
  errs::Result<void> Zero(const ctx::Context&) override {
    ++zeros;
    return {};
  }
  std::vector<std::string> ScaleCommands() const override { return {"tare", "zero"}; }
  std::optional<clock::Instant> TaredAt() const override { return std::nullopt; }

  void Show(wg::State state) {
    sync::MutexLock l(mu_);
    state_ = state;
  }
  // Every later settle fails with this (none: succeeds again).
  void Fail(errs::Error failure) {
    sync::MutexLock l(mu_);
    failure_ = std::move(failure);
  }
  // A settled reading of the mass, or the empty pan.
  static wg::State Loaded(std::int64_t mg) {
    return wg::State{.ready = true,
                     .has_reading = true,
                     .mass = wg::Mass(mg),
                     .stability = wg::Stability::kStable,
                     .stable = true};
  }
  static wg::State EmptyPan() {
    wg::State s = Loaded(0);
    s.advice = wg::Advice::kPanEmpty;
    return s;
  }

  std::atomic<int> tares{0};
  std::atomic<int> zeros{0};

 private:
  mutable sync::Mutex mu_;
  wg::State state_ KV_GUARDED_BY(mu_) = Loaded(10'050);
  std::chrono::nanoseconds last_window_ KV_GUARDED_BY(mu_){0};
  errs::Error failure_ KV_GUARDED_BY(mu_);
};

// A balance of a fixed configuration: the assignment it runs is the one
// last applied (or given at the start).
class SetBalance final : public RunningBalance {
 public:
  explicit SetBalance(setup::Devices runs, bool simulated = false)
      : runs_(std::move(runs)), simulated_(simulated) {}

  std::shared_ptr<scalecontrol::ScaleBench> Current() override {
    sync::MutexLock l(mu_);
    return bench_;
  }
  bool Simulated() override { return simulated_; }
  clock::NowFunc Clock() override { return clock::Now; }
  bool Runs(const setup::Devices& devices) override { return UsesDevices(devices); }
  bool UsesDevices(const setup::Devices& devices) override {
    sync::MutexLock l(mu_);
    return devices.scale.empty() ||
           (devices.scale == runs_.scale && devices.scale_baud == runs_.scale_baud &&
            devices.scale_dialect == runs_.scale_dialect);
  }
  bool ApplyDevices(const ctx::Context&, const setup::Devices& devices) override {
    sync::MutexLock l(mu_);
    ++applied;
    runs_ = devices;
    return true;
  }
  void Accept(const wg::Measurement& measurement) override {
    sync::MutexLock l(mu_);
    accepted.push_back(measurement);
  }
  std::string SerialPortInUse() override {
    sync::MutexLock l(mu_);
    return port_in_use;
  }
  setup::ScaleInUse InUse() override {
    sync::MutexLock l(mu_);
    if (runs_.scale.empty()) return {};
    return {.mode = "serial", .port = runs_.scale, .address = "", .dialect = runs_.scale_dialect};
  }
  errs::Result<void> CloseDevice() override {
    sync::MutexLock l(mu_);
    ++closes;
    bench_ = nullptr;
    if (fail_close) return errs::Fail(errs::New("balance: close failed"));
    return {};
  }
  // Takes the balance away, as an assignment without balance does.
  void Remove() {
    sync::MutexLock l(mu_);
    bench_ = nullptr;
  }
  std::shared_ptr<SetBench> bench() {
    sync::MutexLock l(mu_);
    return bench_;
  }

  std::string port_in_use KV_GUARDED_BY(mu_);
  int applied = 0;
  int closes = 0;
  bool fail_close = false;
  std::vector<wg::Measurement> accepted;

 private:
  sync::Mutex mu_;
  setup::Devices runs_ KV_GUARDED_BY(mu_);
  std::shared_ptr<SetBench> bench_ KV_GUARDED_BY(mu_) = std::make_shared<SetBench>();
  const bool simulated_;
};

// The printers of a runtime, with what reached them counted.
class CountingPrinters : public LocalPrintersRuntime {
 public:
  errs::Result<void> Close() override {
    ++closes;
    return {};
  }
  std::atomic<int> closes{0};
  std::atomic<int> dispatched{0};
  std::atomic<int> listed{0};
};

// The simulated printer behind the print client.
class SimulatedPrinters final : public CountingPrinters {
 public:
  SimulatedPrinters()
      : client_(integrations::printing::OpenPrinters("simulated", clock::Now).device) {}
  errs::Result<domain::printing::Dispatch> Dispatch(
      const ctx::Context& c, const domain::printing::DeviceJob& job) override {
    ++dispatched;
    return client_->Dispatch(c, job);
  }
  errs::Result<void> Send(const ctx::Context& c, const domain::printing::DeviceJob& job) override {
    ++dispatched;
    return client_->Send(c, job);
  }
  errs::Result<domain::printing::Inventory> Printers(const ctx::Context& c,
                                                     const tenant::ID& tenant) override {
    ++listed;
    return client_->Printers(c, tenant);
  }

 private:
  std::shared_ptr<integrations::printclient::Client> client_;
};

// Printers the test lists, each offering the media it names.
class ListedPrinters final : public CountingPrinters {
 public:
  explicit ListedPrinters(domain::printing::Inventory inventory)
      : inventory_(std::move(inventory)) {}
  errs::Result<domain::printing::Dispatch> Dispatch(const ctx::Context&,
                                                    const domain::printing::DeviceJob&) override {
    ++dispatched;
    return domain::printing::Dispatch{.printed = true};
  }
  errs::Result<void> Send(const ctx::Context&, const domain::printing::DeviceJob&) override {
    ++dispatched;
    return {};
  }
  errs::Result<domain::printing::Inventory> Printers(const ctx::Context&,
                                                     const tenant::ID&) override {
    ++listed;
    return inventory_;
  }

  static domain::printing::PrinterInfo Printer(std::string name,
                                               std::vector<domain::printing::PrinterMedia> media) {
    return domain::printing::PrinterInfo{
        .capabilities = domain::printing::PrinterCapabilities{.media = std::move(media)},
        .name = std::move(name)};
  }

 private:
  const domain::printing::Inventory inventory_;
};

}  // namespace kalvento::services::localhardware::fixtures
