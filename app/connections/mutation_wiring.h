#pragma once

// The start-up wiring of order cancellations: with the live partner API,
// plain cancellations go to the partner API and those with a customer mail
// to the dashboard, and order mutations run inside the shop's gate.

#include <string_view>

#include "app/connections/integrations.h"
#include "app/connections/reservation_cycle.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::app::connections {

// Run once at start-up, after the interim connection is open. The dry-run
// text is read as InterimDryRun reads it; its refusal stops the start-up.
// Only with a shop pool, the shop mode partner-api and dry run off: the
// partner canceller over the pool, the canceller replaced by the orders
// domain's cancellation route (the partner canceller authorised, the
// dashboard interim, when there is one, for mails), and, where none is
// installed yet, the order mutations inside the shop's gate. Otherwise the
// canceller installed before stays.
errs::Result<void> WirePartnerCancellation(Integrations& integrations, std::string_view dry_run);

// The reservation cycle's sources out of the record: its shop mode, pool and
// installation pharmacy, with the pharmacies whose data the installation
// refreshes and the data gate's retrieval beside them.
ReservationCycleSources ReservationCycleSourcesOf(const Integrations& integrations,
                                                  cycles::PharmacyList data_pharmacies,
                                                  RetrieveFunc retrieve);

}  // namespace kalvento::app::connections
