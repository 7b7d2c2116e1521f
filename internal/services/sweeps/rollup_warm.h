#pragma once

// The rollup warm sweep: for every pharmacy it makes sure the day rollups of
// the last 30 days (today excluded) are stored, so the analytics pages never
// compute them on a request. Every filler of a pharmacy's rollups takes the
// pharmacy's lease "day-rollup-warm" first, so at most one of them fills a
// pharmacy at a time across all processes sharing the store.

#include <memory>
#include <optional>
#include <string_view>

#include "internal/domain/analytics/filler.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/sweeps/pharmacies.h"
#include "internal/store/lease/leases.h"

namespace kalvento::sweeps {

inline constexpr std::string_view kDayRollupLease = "day-rollup-warm";

// Runs op for the pharmacy under its "day-rollup-warm" lease: a lease that
// cannot be read or written is the error; a lease another runner holds is
// no error and op does not run; otherwise op's own result. Without leases op
// runs directly.
errs::Result<void> LeasedWarm(const ctx::Context& c, const store::lease::Leases* leases,
                              const tenant::ID& pharmacy, const store::lease::Operation& op);

struct RollupWarmSweepDeps {
  // The day-rollup filler of the analytics; no cycle without one that has
  // an order source.
  std::shared_ptr<domain::analytics::Filler> filler{};
  PharmacyList pharmacies{};  // unset when the installation names no pharmacy
  // The leases of the integrations; none: the fills run without a lease.
  std::shared_ptr<const store::lease::Leases> leases{};
  std::optional<logx::Logger> log{};  // the process default when unset
};

// One sweep: the filler's warm of every pharmacy under its lease; fails only
// when the pharmacies cannot be read, a failing pharmacy is logged.
SweepFunc WarmEveryPharmacy(const RollupWarmSweepDeps& deps);

}  // namespace kalvento::sweeps
