#pragma once

// A cycle whose installation names no pharmacy yet (a fresh installation,
// demonstration or not, before its set-up) waits for the set-up that names
// one. That is no failure: the cycle says once, at INFO, what it will do
// once the pharmacy is named, and stays quiet about the wait afterwards.

#include <atomic>
#include <chrono>
#include <string>

#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::cycles {

// How often a cycle that waits for the set-up looks whether it is done.
inline constexpr std::chrono::seconds kSetupRecheck{5};

class SetupWait {
 public:
  // line: what the cycle waits for, e.g. "data refresh: waits for the set-up
  // to name the pharmacy whose partner data it refreshes".
  SetupWait(logx::Logger log, std::string line) : log_(std::move(log)), line_(std::move(line)) {}

  // Whether the failure is the wait for the set-up (no pharmacy named yet,
  // or the server's set-up not completed); the first one says the line.
  // Safe from any thread.
  bool Waiting(const errs::Error& err);

 private:
  logx::Logger log_;
  std::string line_;
  std::atomic<bool> said_{false};
};

}  // namespace kalvento::cycles
