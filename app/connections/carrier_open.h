#pragma once

// The carrier opening step: fills the integrations record's carrier from the
// start-up settings, over the record's shop mode and pool.

#include <memory>
#include <string_view>

#include "app/connections/integrations.h"
#include "internal/domain/shipping/ports.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}  // namespace date

namespace kalvento::app::connections {

// Fetches the label documents a purchase links to the way the record's
// partner traffic leaves: where the process talks to local stand-ins, their
// storage is reached; otherwise over the guarded outbound transport.
std::shared_ptr<domain::shipping::LabelFetcher> LabelFetcherOf(const Integrations& record);

// Fills the record's carrier and its kind from KALVENTO_CARRIER and
// KALVENTO_CARRIER_DRY_RUN, with the record's shop mode and pool; its labels
// come through LabelFetcherOf.
errs::Result<void> OpenCarrier(Integrations& record, std::string_view kind, bool dry_run,
                               clock::NowFunc now, const date::time_zone* location);

}  // namespace kalvento::app::connections
