// The weighing and releases step: the balance in use, the weighing bench
// over the orders the domains wired, and the qualified releases' card
// station.

#include "app/balance/running_scale.h"
#include "app/balance/weighing_wiring.h"
#include "app/runtime/demonstration.h"
#include "app/wiring/handler_parts.h"
#include "app/wiring/weighing_parts.h"
#include "internal/integrations/cardstation/station.h"
#include "internal/platform/clock/clock.h"
#include "internal/services/demoseed/apart.h"
#include "internal/services/setup/repository.h"

namespace kalvento::app::wiring {

namespace {

// The balance in use and the weighing routes' services over it, the
// protocol journal, the pharmacy's settings and the station tokens. The
// balance is the environment's or the stored assignment's; one that cannot
// be opened leaves the server without a balance rather than unstarted; a
// native server opens none (its balances belong to its workstations). The
// weighing service reads the orders of the shop pool; without a pool the
// routes that need it answer internal.unavailable and only the chain
// verification runs.
errs::Result<void> AddWeighing(HandlerParts& p, WeighingSources sources) {
  httpapi::Options& o = p.o;
  const ctx::Context c = ctx::Background();
  const balance::RunningScaleOptions scale_options{
      .now = clock::Now, .prover = balance::SystemScaleProver(), .logger = p.log};
  std::shared_ptr<balance::RunningScale> running;
  if (!p.config.NativeServer()) {
    running =
        balance::OpenRunningScale(c, p.config.Inner().integrations.scale,
                                  balance::StoredDevices(c, p.setup_repo.get()), scale_options);
  }
  o.scale = balance::ScaleDepsOf(running, clock::Now, p.log);
  // Storing a device assignment switches the balance in use at once.
  o.devices.runtime = running;
  sources.scale = running;
  KV_ASSIGN_OR_RETURN(const balance::OpenedBench bench,
                      balance::OpenBench(p.st, WeighingBenchOf(*p.record, sources), clock::Now));
  o.weighing = balance::WeighingDepsOf(balance::WeighingParts{
      .service = bench.service,
      .tolerances =
          [settings = p.settings_repo](const ctx::Context& rc, const tenant::ID& tenant) {
            return settings->WeighingTolerance(rc, tenant);
          },
      .block_status_on_deviation =
          [settings = p.settings_repo](const ctx::Context& rc, const tenant::ID& tenant) {
            return settings->BlockStatusOnToleranceDeviation(rc, tenant);
          },
      .records = p.staff_records,
      .tokens = p.station_tokens,
      .roster = p.roster,
      .repository = bench.repository,
      // A weighing completes its order through the order routes' source,
      // and holds it under their locks.
      .orders = o.orders.source,
      .orders_from_order = o.orders.source_from_order,
      .locks = o.orders.locks,
      .now = o.orders.now,
  });
  return {};
}

}  // namespace

errs::Result<void> AddWeighingAndReleases(HandlerParts& p) {
  httpapi::Options& o = p.o;
  // The bench reads the orders the domains wired, through their workflow,
  // and files a protocol as qualified only under the release's judge.
  KV_TRY(AddWeighing(p, {.workflow = o.orders.workflow,
                         .demo_mode = p.demo_mode,
                         .releases = p.release.signer,
                         .qualified = p.release.protocol_qes}));
  // Collective protocol releases share the order routes' authority and keep
  // a queue of their own (the weighing wiring's), apart from the batch runs'.
  o.weighing.release = o.orders.release;
  // The two-step qualified releases of every family share one handshake and
  // one record of handed-out payloads with the card station. A native
  // server's cards are at its workstations; any other opens the station
  // its release settings name (a demonstration's is the simulated card).
  const httpapi::releases::QESSigning& qes = p.qes.signing;
  o.batch_production.qes = qes;
  o.product_types.qes = qes;
  o.weighing.qes = qes;
  o.qes_station.issued = qes.issued;
  if (!p.config.NativeServer()) {
    KV_ASSIGN_OR_RETURN(
        o.qes_station.station,
        cardstation::OpenCardStation(
            demoseed::SeamsOf(p.config.Inner().demo, p.config.Inner().integrations).release));
  }
  return {};
}

}  // namespace kalvento::app::wiring
