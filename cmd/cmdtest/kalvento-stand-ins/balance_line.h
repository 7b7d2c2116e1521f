#pragma once

// The simulated balance on a TCP line of 127.0.0.1, as a balance on the
// pharmacy's network is reached: one client at a time talks to the
// simulator's session, byte for byte.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "devices/scale/simulator.h"

namespace kalvento::standins {

class BalanceLine {
 public:
  explicit BalanceLine(std::shared_ptr<devices::scale::Simulator> simulator);
  ~BalanceLine();
  BalanceLine(const BalanceLine&) = delete;
  BalanceLine& operator=(const BalanceLine&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void Serve(const std::stop_token& stop);
  void Pump(const std::stop_token& stop, int client);

  std::shared_ptr<devices::scale::Simulator> simulator_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::jthread task_;
};

}  // namespace kalvento::standins
