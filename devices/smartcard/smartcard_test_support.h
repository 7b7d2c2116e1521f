#pragma once

// Test doubles shared by the card tests.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/smartcard/simulator.h"
#include "devices/smartcard/transport.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::smartcard::fixtures {

// Passes everything to an inner transport and records every command sent;
// reports the mode it is given.
class SpyTransport final : public Transport {
 public:
  SpyTransport(std::unique_ptr<Transport> inner, devices::Mode mode)
      : inner_(std::move(inner)), mode_(mode) {}

  errs::Result<void> Close() override { return inner_->Close(); }
  errs::Result<void> Connect(const ctx::Context& c) override { return inner_->Connect(c); }
  errs::Result<std::string> Exchange(const ctx::Context& c, std::string_view command) override {
    {
      sync::MutexLock lock(mu_);
      sent_.emplace_back(command);
    }
    return inner_->Exchange(c, command);
  }
  devices::Mode Mode() const override { return mode_; }
  std::string Name() const override { return "spy"; }

  std::vector<std::string> Sent() const {
    sync::MutexLock lock(mu_);
    return sent_;
  }

 private:
  std::unique_ptr<Transport> inner_;
  devices::Mode mode_;
  mutable sync::Mutex mu_;
  std::vector<std::string> sent_ KV_GUARDED_BY(mu_);
};

inline std::unique_ptr<Simulator> NewSim(SimulatorOptions opts = {}) {
  auto sim = NewSimulator(std::move(opts));
  if (!sim) throw std::runtime_error(sim.error().Message());
  return std::move(*sim);
}

}  // namespace kalvento::devices::smartcard::fixtures
