#pragma once

// The prescriptions opened into the integrations record.

#include "app/connections/integrations.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/partnerconnections/telemedicine_open.h"

namespace kalvento::app::connections {

// Opens the prescription source over the record's shop (mode and pool) and
// traffic, which must be in place, and fills the record's source,
// credentials, provider, leases and inbox. Every failure stops the start-up.
errs::Result<void> OpenTelemedicine(Integrations& record,
                                    services::partnerconnections::TelemedicineOpening in);

}  // namespace kalvento::app::connections
