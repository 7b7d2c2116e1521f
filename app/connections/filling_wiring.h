#pragma once

// The filling bench's sources and the catalogue chosen for the integrations
// record while the partner connections open.

#include <memory>

#include "app/connections/integrations.h"
#include "internal/platform/clock/clock.h"
#include "internal/services/partnerconnections/setup_connection.h"

namespace kalvento::app::connections {

// Puts a PreferredCatalogue in place of the record's catalogue when the live
// shop has a pool and the prescriptions come from the dashboard adapter:
// the shop seams' catalogue first, the dashboard catalogue over the
// prescription source as its supplement and fallback. Anything else leaves
// the record as it is.
void AttachPreferredCatalogue(Integrations& integrations);

// Chooses the record's filling source, once, after the prescription source
// and the interim connection are opened: the simulated shop's with a
// simulated pool; with the live shop, when the dashboard adapter and an
// interim that reads lots are wired, the dashboard source (inside the set-up
// switch over the simulated shop when the connection has a native identity
// or a set-up record); else none.
void AttachFillingSource(Integrations& integrations,
                         std::shared_ptr<services::partnerconnections::SetupConnection> connection,
                         clock::NowFunc now);

}  // namespace kalvento::app::connections
