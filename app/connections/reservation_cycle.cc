/*
 * Turns the integrations' settings into options for a freshness cycle whose refresh asks the pool
 * for a pharmacy's bound adapters and continues its reservations through them. Building starts
 * nothing, and absent options come out as a null cycle.
 */
#include "app/connections/reservation_cycle.h"

#include <utility>

namespace kalvento::app::connections {

namespace shop = integrations::shop;

std::optional<cycles::FreshnessCycleOptions> ReservationCycleOptions(
    const ReservationCycleSources& integrations, const logx::Logger& log) {
  if (integrations.mode != shop::Mode::kPartnerAPI || !integrations.pool ||
      !integrations.pharmacy_named) {
    return std::nullopt;
  }
  cycles::FreshnessCycleOptions o;
  o.interval = kReservationInterval;
  o.start_to_start = true;
  o.start_immediately = false;
  o.pharmacies = integrations.data_pharmacies;
  // The callback holds its own copies of the pool view and the gate, so it does not depend on the
  // sources outliving this call.
  o.refresh = [pool = integrations.pool, retrieve = integrations.retrieve](
                  const ctx::Context& c, const tenant::ID& pharmacy) -> errs::Result<void> {
    // This captures the pharmacy by reference, so a gate has to run the pass before it returns and
    // must not keep it.
    auto pass = [&](const ctx::Context& inner) -> errs::Result<void> {
      KV_ASSIGN_OR_RETURN(const std::shared_ptr<shop::Adapters> adapters,
                          pool.bound_adapters(inner, pharmacy));
      return adapters->ContinueReservations(inner, pharmacy);
    };
    if (!retrieve) return pass(c);
    return retrieve(c, pharmacy, pass);
  };
  o.now = integrations.now;
  o.timer = integrations.timer;
  o.log = log;
  o.waiting =
      "reservations: wait for the set-up to name the pharmacy whose orders they reserve stock for";
  return o;
}

std::unique_ptr<cycles::FreshnessCycle> BuildReservationCycle(
    const ReservationCycleSources& integrations, const logx::Logger& log) {
  auto options = ReservationCycleOptions(integrations, log);
  if (!options) return nullptr;
  return cycles::FreshnessCycle::New(*std::move(options));
}

}  // namespace kalvento::app::connections
