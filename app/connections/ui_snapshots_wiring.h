#pragma once

// The user-interface snapshot caches put in front of their live sources in
// the integrations record; their freshness parts are
// partnerfreshness::UISnapshotParts over the record's filling source and
// mail templates.

#include <memory>

#include "app/connections/integrations.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/services/partnerfreshness/ui_snapshots.h"

namespace kalvento::app::connections {

// Puts the caches in front of their live sources, once, while the
// integrations are built and before the refresh service is made of them.
// The templates cached are those the record names (the opening of the
// prescription source names its own), never found on the source; only with
// a snapshot store and the dashboard provider
// "vododedi-interim" are the caches put in place (the lot cache inside the
// set-up switch when there is one), and their refreshes become the
// record's mail-template and filling stages.
void WireUISnapshots(
    Integrations& record,
    std::shared_ptr<const integrations::foreignsnapshots::ForeignSnapshotStore> store,
    clock::NowFunc now, sourceid::Scope scope);

}  // namespace kalvento::app::connections
