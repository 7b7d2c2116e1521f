#pragma once

// The daily retention cycle: the retention sweep of every pharmacy once a
// day.

#include <functional>
#include <memory>

#include "internal/domain/shipping/retention.h"
#include "internal/platform/clock/clock.h"
#include "internal/services/cycles/cycles.h"
#include "internal/services/server/serverinstallation/installation_pharmacies.h"
#include "internal/services/sweeps/retention.h"
#include "internal/store/store.h"

namespace kalvento::cycles {

inline constexpr std::chrono::hours kRetentionPeriod{24};

// The pharmacies a pass visits.
using sweeps::PharmacyList;

// The installation's pharmacies as a list source; unset when it names none.
PharmacyList PharmacyListOf(
    std::shared_ptr<const app::installation::InstallationPharmacies> pharmacies);

struct RetentionCycleDeps {
  sweeps::RetentionSweepDeps sweep{};
  TimerFactory timer{};  // RealTimer when unset
};

// Null (with a warning) when the installation names no pharmacy or the store
// or pharmacies are missing.
std::unique_ptr<PlainCycle> BuildRetentionCycle(RetentionCycleDeps deps);

}  // namespace kalvento::cycles
