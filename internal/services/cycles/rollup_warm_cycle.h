#pragma once

// The hourly rollup warm cycle: the rollup warm sweep of every pharmacy once
// an hour.

#include <chrono>
#include <memory>

#include "internal/services/cycles/cycles.h"
#include "internal/services/sweeps/rollup_warm.h"

namespace kalvento::cycles {

inline constexpr std::chrono::hours kRollupWarmPeriod{1};

struct RollupWarmDeps {
  sweeps::RollupWarmSweepDeps warm{};
  TimerFactory timer{};  // RealTimer when unset
};

// Null when the filler or its order source is missing or the installation
// names no pharmacy.
std::unique_ptr<PlainCycle> BuildRollupWarmCycle(RollupWarmDeps deps);

}  // namespace kalvento::cycles
