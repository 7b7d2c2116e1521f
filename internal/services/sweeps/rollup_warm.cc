/*
 * Warms the day rollups pharmacy by pharmacy, each fill going through LeasedWarm. A lease held
 * elsewhere counts as success there, so the sweep logs nothing and moves on.
 */
#include "internal/services/sweeps/rollup_warm.h"

namespace kalvento::sweeps {

errs::Result<void> LeasedWarm(const ctx::Context& c, const store::lease::Leases* leases,
                              const tenant::ID& pharmacy, const store::lease::Operation& op) {
  if (leases == nullptr) return op(c);
  const store::lease::RunOutcome run = leases->RunExclusive(c, pharmacy, kDayRollupLease, op);
  // Not run without a fault: another runner fills this pharmacy now.
  if (run.err) return errs::Fail(run.err);
  return {};
}

SweepFunc WarmEveryPharmacy(const RollupWarmSweepDeps& deps) {
  // The closure copies the shared pointers, so the filler and the leases live as long as the
  // SweepFunc and leases.get() stays valid during a pass.
  return [filler = deps.filler, pharmacies = deps.pharmacies, leases = deps.leases,
          log = deps.log.value_or(logx::Default())](const ctx::Context& c) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const std::vector<tenant::ID> list, pharmacies(c));
    for (const tenant::ID& pharmacy : list) {
      if (c.Done()) return errs::Fail(c.Err());
      auto warmed =
          LeasedWarm(c, leases.get(), pharmacy, [&](const ctx::Context& lc) -> errs::Result<void> {
            // The fill runs under lc, the context handed to the operation; without leases that is
            // c itself.
            domain::analytics::FillResult r = filler->Warm(lc, pharmacy);
            if (r.err) return errs::Fail(r.err);
            return {};
          });
      if (!warmed) {
        log.Warn("analytics: a pharmacy's day rollups could not be warmed", "pharmacy",
                 pharmacy.String(), "error", warmed.error());
      }
    }
    return {};
  };
}

}  // namespace kalvento::sweeps
