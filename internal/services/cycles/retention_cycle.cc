#include "internal/services/cycles/retention_cycle.h"

namespace kalvento::cycles {

PharmacyList PharmacyListOf(
    std::shared_ptr<const app::installation::InstallationPharmacies> pharmacies) {
  if (pharmacies == nullptr || !pharmacies->Named()) return nullptr;
  return [pharmacies](const ctx::Context& c) { return pharmacies->Pharmacies(c); };
}

std::unique_ptr<PlainCycle> BuildRetentionCycle(RetentionCycleDeps deps) {
  logx::Logger log = deps.sweep.log ? *deps.sweep.log : logx::Default();
  if (deps.sweep.store == nullptr || !deps.sweep.pharmacies) {
    log.Warn(
        "retention: NO sweep on this installation — it names no pharmacy, so nothing is ever "
        "pruned. Set KALVENTO_PHARMACY, or let the shop or telemedicine belong to the setup "
        "record.");
    return nullptr;
  }
  deps.sweep.log = log;
  TimerFactory timer = deps.timer;
  return std::make_unique<PlainCycle>(
      PlainCycleOptions{.task = "retention",
                        .message = "retention: the sweep did not finish",
                        .waiting = "retention: waits for the set-up to name the pharmacy whose "
                                   "expired records it sweeps",
                        .period = kRetentionPeriod,
                        .pass = sweeps::SweepEveryPharmacy(deps.sweep),
                        .timer = std::move(timer),
                        .log = log});
}

}  // namespace kalvento::cycles
