// The set-up step: the showroom and the demonstration data once the domains
// exist, and the set-up routes with what a completed set-up runs.

#include "app/wiring/handler_parts.h"
#include "internal/httpapi/settings/setup_routes.h"
#include "internal/platform/clock/clock.h"
#include "internal/services/cycles/freshness_cycle.h"
#include "internal/services/demoseed/demonstration.h"
#include "internal/services/setup/repository.h"
#include "internal/services/showroom/showcase.h"

namespace kalvento::app::wiring {

errs::Result<void> AddSetupRoutes(HandlerParts& p) {
  httpapi::Options& o = p.o;
  const ctx::Context c = ctx::Background();
  // A seeding failure is logged and the start goes on; a demonstration set
  // up later is seeded when its set-up completes.
  showroom::ApplyShowcase(c, p.st, p.settings, p.log, p.config.Inner());
  const demoseed::DemonstrationDomains demonstration{
      .consumables = o.consumables.service,
      .product_types = p.products->types,
      .batches = o.batch_production.batches,
      .product_gate = p.products->gate,
  };
  errs::Discard(demoseed::SeedDemonstration(c, p.setup_repo.get(), p.st, clock::Now, p.location,
                                            p.log, demonstration));
  // A completed demonstration set-up is seeded and then given one data
  // refresh pass, so its screens show data at once. The cycle belongs to
  // the runtime, which outlives every request the handler serves.
  auto demo_setup_completed =
      [setup_repo = p.setup_repo, st = p.st, log = p.log, zone = p.location, demonstration,
       refresh = p.cycles->freshness.get()](const ctx::Context& rc) -> errs::Result<void> {
    KV_TRY(demoseed::SeedDemonstration(rc, setup_repo.get(), st, clock::Now, zone, log,
                                       demonstration));
    if (refresh == nullptr) return {};
    return refresh->Once(rc);
  };
  // A real completion binds the pharmacy the account service names for its
  // account credentials, and needs the proof of a partner check of the same
  // credentials within the hour.
  p.console_sources.demo_completed = demo_setup_completed;
  httpapi::settings::SetupRoutesOptions setup_routes{
      .setup = p.setup_repo,
      .state_reader = p.identity,
      // The server runs on the database it was started with, so the wizard
      // asks for none. The set-up record names only the driver: the DSN
      // carries the database password and stays in the sealed
      // configuration.
      .storage = [] { return setup::Database{.driver = "postgres", .dsn = ""}; },
      .setup_server = o.setup_server,
      .account_base_url = p.account_origin,
      .socketless_native = o.socketless_native,
      .demo_setup_completed = std::move(demo_setup_completed),
      .partner_check = PartnerCheckOf(p.session.partner),
      .partner_proof = PartnerProofOf(p.session.partner),
      .pharmacy_identity =
          [sign_in = p.session.sign_in](const ctx::Context& rc, const setup::AccountLink& link) {
            return sign_in->PharmacyOf(rc, link);
          },
  };
  o.extra_routes = [setup_routes](httpapi::chain::APIMux& mux) {
    httpapi::settings::RegisterSetupRoutes(mux, setup_routes);
  };
  return {};
}

}  // namespace kalvento::app::wiring
