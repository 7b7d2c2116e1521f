#pragma once

// The hourly rollup warm cycle: for every pharmacy it makes sure the day
// rollups of the last 30 days (today excluded) are stored, so the analytics
// pages never compute them on a request. Every filler of a pharmacy's
// rollups takes the pharmacy's lease "day-rollup-warm" first, so at most one
// of them fills a pharmacy at a time across all processes sharing the store.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "app/runtime/cycles.h"
#include "app/runtime/retention_cycle.h"
#include "internal/domain/analytics/filler.h"
#include "internal/store/lease/leases.h"

namespace kalvento::app::runtime {

inline constexpr std::string_view kDayRollupLease = "day-rollup-warm";
inline constexpr std::chrono::hours kRollupWarmPeriod{1};

// Runs op for the pharmacy under its "day-rollup-warm" lease: a lease that
// cannot be read or written is the error; a lease another runner holds is
// no error and op does not run; otherwise op's own result. Without leases op
// runs directly.
errs::Result<void> LeasedWarm(const ctx::Context& c, const store::lease::Leases* leases,
                              const tenant::ID& pharmacy, const store::lease::Operation& op);

struct RollupWarmDeps {
  // The day-rollup filler of the analytics; no cycle without one that has
  // an order source.
  std::shared_ptr<domain::analytics::Filler> filler{};
  PharmacyList pharmacies{};  // unset when the installation names no pharmacy
  // The leases of the integrations; none: the fills run without a lease.
  std::shared_ptr<const store::lease::Leases> leases{};
  std::optional<logx::Logger> log{};  // the process default when unset
  TimerFactory timer{};               // RealTimer when unset
};

// One pass: the filler's warm of every pharmacy under its lease; fails only
// when the pharmacies cannot be read, a failing pharmacy is logged.
PassFunc WarmEveryPharmacy(const RollupWarmDeps& deps);

// Null when the filler or its order source is missing or the installation
// names no pharmacy.
std::unique_ptr<PlainCycle> BuildRollupWarmCycle(RollupWarmDeps deps);

}  // namespace kalvento::app::runtime
