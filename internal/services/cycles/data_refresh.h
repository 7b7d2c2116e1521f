#pragma once

// The data refresh: keeps the partner data of every pharmacy of the
// installation current, a pass at start and then one every configured
// interval (600 s when none) after the end of the previous pass, and tells
// the freshness badge when the next automatic fetch will come.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "internal/domain/analytics/ports.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/cycles/freshness_cycle.h"
#include "internal/services/cycles/retention_cycle.h"
#include "internal/services/sweeps/refresh_interval.h"

namespace kalvento::cycles {

using sweeps::ConfiguredRefreshInterval;
using sweeps::RefreshIntervalReader;

// The freshness parts of the analytics routes with the cycle's next fetch
// and warning window on every part that keeps a cache window and is not
// switched off.
class ScheduledFreshness final : public domain::analytics::FreshnessSource {
 public:
  // The cycle may be null: no fetch is scheduled then.
  ScheduledFreshness(std::shared_ptr<domain::analytics::FreshnessSource> source,
                     const FreshnessCycle* cycle)
      : source_(std::move(source)), cycle_(cycle) {}
  errs::Result<std::vector<domain::analytics::NamedFreshnessInput>> Parts(
      const ctx::Context& c, const tenant::ID& tenant) override;

 private:
  const std::shared_ptr<domain::analytics::FreshnessSource> source_;
  const FreshnessCycle* const cycle_;
};

struct DataRefreshDeps {
  // The pharmacies the configured interval is read for; unset: the fixed
  // 600 s.
  PharmacyList pharmacies{};
  RefreshIntervalReader interval{};
  clock::NowFunc now{};  // the system clock when unset
  TimerFactory timer{};  // RealTimer when unset
  std::optional<logx::Logger> log{};
};

// The data refresh's own options: a pass at once, then the smallest
// configured interval (600 s when none) after the end of the previous one.
// The pharmacies and their refresh come from the integrations.
FreshnessCycleOptions DataRefreshOptions(DataRefreshDeps deps);

}  // namespace kalvento::cycles
