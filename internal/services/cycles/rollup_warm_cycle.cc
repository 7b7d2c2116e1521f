#include "internal/services/cycles/rollup_warm_cycle.h"

namespace kalvento::cycles {

std::unique_ptr<PlainCycle> BuildRollupWarmCycle(RollupWarmDeps deps) {
  const sweeps::RollupWarmSweepDeps& warm = deps.warm;
  if (warm.filler == nullptr || !warm.filler->Supports() || !warm.pharmacies) return nullptr;
  const logx::Logger log = warm.log.value_or(logx::Default());
  deps.warm.log = log;
  TimerFactory timer = deps.timer;
  return std::make_unique<PlainCycle>(
      PlainCycleOptions{.task = "rollup-warm",
                        .message = "analytics: the day rollups could not be warmed",
                        .waiting = "analytics: the day rollups wait for the set-up to name the "
                                   "pharmacy whose orders they sum up",
                        .period = kRollupWarmPeriod,
                        .pass = sweeps::WarmEveryPharmacy(deps.warm),
                        .timer = std::move(timer),
                        .log = log});
}

}  // namespace kalvento::cycles
