#pragma once

// The background cycle that keeps reading the shop's queued reservation
// details, over the pool's view of the pharmacy's bound shop.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "internal/integrations/shop/modes.h"
#include "internal/integrations/shoppool/mutations.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/cycles/freshness_cycle.h"
#include "internal/services/cycles/retention_cycle.h"

namespace kalvento::app::connections {

// The reservation cycle's period; its first pass comes one period after the
// start, and each pass is due one period after the start of the one before.
inline constexpr std::chrono::seconds kReservationInterval{120};

// Runs a pass for the tenant under the installation's data gate.
using RetrieveFunc = std::function<errs::Result<void>(
    const ctx::Context&, const tenant::ID&,
    const std::function<errs::Result<void>(const ctx::Context&)>&)>;

// What the reservation cycle reads of the integrations.
struct ReservationCycleSources {
  integrations::shop::Mode mode = integrations::shop::Mode::kNone;
  integrations::shoppool::PoolView pool{};
  // The installation names a pharmacy (configured or resolvable).
  bool pharmacy_named = false;
  // The pharmacies whose data the installation refreshes.
  cycles::PharmacyList data_pharmacies{};
  // Empty: each pass runs directly.
  RetrieveFunc retrieve{};
  clock::NowFunc now{};          // the system clock when unset
  cycles::TimerFactory timer{};  // real timers when unset
};

// The cycle's options, or none unless the shop is the live partner API with
// a pool and the installation names its pharmacy.
std::optional<cycles::FreshnessCycleOptions> ReservationCycleOptions(
    const ReservationCycleSources& integrations, const logx::Logger& log);

// The cycle of those options, not yet started; null when there is none.
std::unique_ptr<cycles::FreshnessCycle> BuildReservationCycle(
    const ReservationCycleSources& integrations, const logx::Logger& log);

}  // namespace kalvento::app::connections
