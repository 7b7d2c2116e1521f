/*
 * Builds the scale routes' callbacks over one shared running balance. Each closure holds a
 * reference to it and asks it afresh, so a switch needs no new dependencies.
 */
#include "app/balance/running_scale.h"

#include <utility>

namespace kalvento::app::balance {

httpapi::scale::ScaleDeps ScaleDepsOf(std::shared_ptr<RunningScale> running, clock::NowFunc now,
                                      const logx::Logger& log, const CommissionBuilder& build) {
  // Must come before the closures are made: they dereference the pointer unchecked, and unset
  // callbacks mark the missing scale.
  if (running == nullptr) return {};
  httpapi::scale::ScaleDeps deps;
  deps.balance = [running] { return running->Current(); };
  // Read at every request: a switch may change it.
  deps.simulated = [running] { return running->Simulated(); };
  deps.place = [running](const ctx::Context&, domain::weighing::Mass load) {
    return running->Place(load);
  };
  deps.now = std::move(now);
  scalecontrol::ScaleCommissionSeam seam =
      kalvento::balance::ScaleCommissionOf(running, log, build);
  deps.commission = std::move(seam.commission);
  deps.commission_sbi = seam.sbi;
  deps.commission_pnj = seam.pnj;
  return deps;
}

}  // namespace kalvento::app::balance
