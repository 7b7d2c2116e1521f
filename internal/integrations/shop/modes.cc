/*
 * Chooses how a pharmacy's shop is reached from its configuration and builds the adapters for that
 * mode. Open takes the mode from Config::Mode and hands over to the partner or the simulator path,
 * or returns at once when the shop is off. Both paths build an order source and its ports, wrap
 * the two for test mode if asked, and pass them to NewAdapters. Failures come back in the err
 * field of Opened with the mode already set, so a caller has to look at err before it uses the
 * adapters.
 */
#include "internal/integrations/shop/modes.h"

#include <algorithm>
#include <utility>

#include "internal/integrations/shop/demo.h"
#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/partner_office.h"
#include "internal/integrations/shop/partner_refresh.h"
#include "internal/integrations/shop/partner_source.h"
#include "internal/integrations/shop/simulator.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

namespace {

Opened OpenPartner(const tenant::ID& pharmacy, clock::NowFunc now, Config config) {
  Opened out{.mode = Mode::kPartnerAPI};
  PartnerOptions options;
  options.pharmacy = pharmacy;
  options.base_url = std::move(config.base_url);
  options.api_key = std::move(config.api_key);
  options.history = config.order_history;
  options.version = config.api_version;
  options.rehearsing = std::move(config.rehearsing);
  options.catalog_path = std::move(config.catalog_path);
  // Copied, not moved, because NewAdapters below needs the clock as well.
  options.now = now;
  options.http = std::move(config.http);
  options.pace = std::move(config.pace);
  options.refresh_clock = std::move(config.refresh_clock);
  options.snapshots = std::move(config.order_snapshot_store);
  auto made = NewPartner(std::move(options));
  if (!made) {
    out.err = made.error();
    return out;
  }
  PartnerParts& partner = *made;
  OrderSourceParts parts = PortsOf(partner);
  std::shared_ptr<OrderSource> orders = partner.orders;
  // The order source and the ports are two routes to the same orders, so both are replaced
  // together; wrapping one would leave the other outside test mode. The ports must be taken from
  // the partner before this.
  if (config.test_mode) {
    orders = std::make_shared<TestModeSource>(pharmacy, std::move(orders));
    parts = TestModeParts(parts);
  }
  // One office object fills both office fields and one client serves catalogue and postage. Range,
  // lots and writes are set only by the simulator.
  auto adapters = NewAdapters({.office = partner.office,
                               .office_snapshot = partner.office,
                               .orders = std::move(orders),
                               .parts = std::move(parts),
                               .catalogue = partner.client,
                               .postage = partner.client,
                               .now = std::move(now),
                               .catalogue_store = std::move(config.catalog_snapshot_store)});
  if (!adapters) {
    out.err = adapters.error();
    return out;
  }
  out.adapters = std::move(*adapters);
  return out;
}

Opened OpenSimulated(const tenant::ID& pharmacy, clock::NowFunc now, Config config) {
  Opened out{.mode = Mode::kSimulated};
  // The clock is called just below to date the demo data, so an absent one has to be refused
  // first.
  if (!now) {
    out.err = errs::New("shop: the simulator needs a clock");
    return out;
  }
  // The demo pharmacy's dates are the pharmacy's days; without its zone,
  // the process's.
  auto state = DemoPharmacyAt(now(), config.zone != nullptr ? config.zone : clock::Local());
  if (!state) {
    out.err = state.error();
    return out;
  }
  // The simulated shop holds every order in memory, so it proves its whole
  // reservation set in one read. Held to a partner's cap, the demonstration's
  // orders would leave its stock unprovable for as long as it runs: nothing
  // a later pass reads changes what the simulator holds.
  const std::size_t whole_set = std::max(kMaxReservationOrders, state->orders.size());
  auto made = NewSimulator(pharmacy, *state, now, whole_set);
  if (!made) {
    out.err = made.error();
    return out;
  }
  // One simulator stands behind the orders, range, catalogue, lots and writes, so these ports
  // share a single state. Test mode wraps the orders and parts but passes the other ports on as
  // they are.
  std::shared_ptr<Simulator> sim = std::move(*made);
  std::shared_ptr<OrderSource> orders = sim;
  OrderSourceParts parts = PartsOf(sim);
  if (config.test_mode) {
    orders = std::make_shared<TestModeSource>(pharmacy, sim);
    parts = TestModeParts(parts);
  }
  auto adapters = NewAdapters({.orders = std::move(orders),
                               .parts = std::move(parts),
                               .range = sim,
                               .catalogue = sim,
                               .lots = sim,
                               .writes = sim,
                               .now = std::move(now),
                               .catalogue_store = std::move(config.catalog_snapshot_store)});
  if (!adapters) {
    out.err = adapters.error();
    return out;
  }
  out.adapters = std::move(*adapters);
  // The warm-up belongs to the opening, not to the request that caused it:
  // a caller that gives up still leaves a warm catalogue behind.
  auto held = out.adapters->catalogue_cache().Read(ctx::Background(), pharmacy);
  // A catalogue that can already be read, for instance from a store kept across openings, needs no
  // refresh. Only a cold snapshot leads to one; another failure ends the opening.
  if (held) return out;
  if (!apperr::HasCode(held.error(), "data.snapshot_cold")) {
    out.err = held.error();
    return out;
  }
  // If this fails, the adapters are already in place, so the result carries both them and an
  // error.
  if (auto refreshed = out.adapters->Refresh(ctx::Background(), pharmacy); !refreshed) {
    out.err = refreshed.error();
  }
  return out;
}

}  // namespace

// Fills the ports from four shared objects: cache, client, orders and refresh, with the office
// beside them. The ports share ownership, so they keep those objects alive after the PartnerParts
// is gone.
OrderSourceParts PortsOf(const PartnerParts& partner) {
  return OrderSourceParts{.invalidator = partner.cache,
                          .canceller = partner.client,
                          .mutations = partner.cache,
                          .status_mutations = partner.orders,
                          .local_details = partner.cache,
                          .snapshots = partner.cache,
                          .cached_reads = partner.cache,
                          .refresher = partner.refresh,
                          .full_refresh = partner.refresh,
                          .coverage = partner.refresh,
                          .continuation = partner.refresh,
                          .progress = partner.cache,
                          .order_observations = partner.cache,
                          .complete_office = partner.office,
                          .office_observations = partner.office};
}

// No default label, so a compiler can warn when a new mode is not handled. kNone and values
// outside the enumeration give an empty string.
std::string_view String(Mode mode) {
  switch (mode) {
    case Mode::kOff:
      return "off";
    case Mode::kPartnerAPI:
      return "partner-api";
    case Mode::kSimulated:
      return "simulated";
    case Mode::kNone:
      break;
  }
  return "";
}

// The order of the tests is the precedence: disabling beats a forced mode, and a forced mode beats
// the key. A forced kOff or kNone has no effect here and the key decides; a key of blanks counts
// as none and gives the simulator.
Mode Config::Mode() const {
  if (sync_disabled) return Mode::kOff;
  if (forced == Mode::kPartnerAPI) return Mode::kPartnerAPI;
  if (forced == Mode::kSimulated) return Mode::kSimulated;
  if (!textfold::TrimSpace(api_key.view()).empty()) return Mode::kPartnerAPI;
  return Mode::kSimulated;
}

// The mode is read before config is moved from. Config::Mode never returns kNone, which is listed
// only to complete the switch. When off, neither adapters nor an error are set, so callers must
// check the mode.
Opened Open(const tenant::ID& pharmacy, clock::NowFunc now, Config config) {
  switch (config.Mode()) {
    case Mode::kOff:
      return Opened{.mode = Mode::kOff};
    case Mode::kPartnerAPI:
      return OpenPartner(pharmacy, std::move(now), std::move(config));
    case Mode::kSimulated:
    case Mode::kNone:
      break;
  }
  return OpenSimulated(pharmacy, std::move(now), std::move(config));
}

}  // namespace kalvento::integrations::shop
