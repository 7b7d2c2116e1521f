#pragma once

// The analytics history cycle and the analytics fill jobs keep the day
// rollups complete without making a request wait: every two minutes the
// cycle fills the last 30 days of every pharmacy and continues importing the
// shop's order history, and the fill jobs fill the days a page asked for in
// the background. Both take the pharmacy's "day-rollup-warm" lease, as the
// rollup warm cycle does.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "internal/domain/analytics/filler.h"
#include "internal/services/cycles/freshness_cycle.h"
#include "internal/services/cycles/retention_cycle.h"
#include "internal/store/lease/leases.h"

namespace date {
class time_zone;
}

namespace kalvento::cycles {

// The time budget of one fill job.
inline constexpr std::chrono::seconds kFillJobTimeout{360};
// How long a fill waits before it asks again for a lease held elsewhere.
inline constexpr std::chrono::seconds kLeaseRetry{1};

// The stored rollups of the days in the requested order, then the missing
// days filled in one call, in the order the filler returns them; what was
// collected before a failure is kept. With leases it runs under the
// pharmacy's "day-rollup-warm" lease, asking again every second while
// another runner holds it, until it gets the lease or c ends.
domain::analytics::FillResult FillMissingWithLease(
    const ctx::Context& c, domain::analytics::Filler& rollups, const store::lease::Leases* leases,
    const tenant::ID& tenant, const std::vector<domain::analytics::DayKey>& days,
    const TimerFactory& timer = RealTimer);

// The fill jobs of the analytics routes, ended when base ends or they are
// closed; none without rollups that can fill.
std::unique_ptr<domain::analytics::FillJobs> BuildAnalyticsFillJobs(
    const ctx::Context& base, std::shared_ptr<domain::analytics::Filler> rollups,
    std::shared_ptr<const store::lease::Leases> leases, TimerFactory timer = RealTimer);

struct HistoryCycleDeps {
  // The day-rollup filler; no cycle without one that has an order source.
  std::shared_ptr<domain::analytics::Filler> filler{};
  // Whether the integrations carry the shop's order-history source; no
  // cycle without it.
  bool order_history = false;
  PharmacyList pharmacies{};  // unset when the installation names no pharmacy
  std::shared_ptr<const store::lease::Leases> leases{};
  clock::NowFunc now{};  // the system clock when unset
  // The pharmacy's zone, where today ends.
  const date::time_zone* location = nullptr;
  TimerFactory timer{};  // RealTimer when unset
  std::optional<logx::Logger> log{};
};

// Fills the 30 days ending today, today excluded, then continues the
// pharmacy's order-history import.
errs::Result<void> FillHistory(const ctx::Context& c, domain::analytics::Filler& filler,
                               const tenant::ID& tenant, clock::Instant now,
                               const date::time_zone* location);

// Passes 120 s after start and then 120 s after each pass began, with 180 s
// for each pharmacy. Null when a dependency is missing.
std::unique_ptr<FreshnessCycle> BuildAnalyticsHistoryCycle(HistoryCycleDeps deps);

}  // namespace kalvento::cycles
