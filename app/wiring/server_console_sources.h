#pragma once

// The server console's sources the runtime supplies, each bound to the one
// pharmacy the server serves (its binding's tenant, kept consistent with the
// demonstration flag): the partner-data refresh, the manual
// backups and the recovery target.

#include <memory>
#include <string>

#include "app/connections/refresh_wiring.h"
#include "internal/domain/analytics/ports.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/server/recoverytarget/target.h"
#include "internal/services/server/serverbackups/backups.h"
#include "internal/services/server/serverconsole/sources.h"
#include "internal/services/server/servermanagement/shared_settings.h"
#include "internal/services/server/servermanagement/state.h"
#include "internal/store/store.h"

namespace date {
class time_zone;
}

namespace kalvento::app::wiring {

using Records = std::shared_ptr<const servermanagement::ReadRepository>;

// One refresh at a time through the server's partner-data retrieval; a
// second caller shares the running one's result.
std::shared_ptr<serverconsole::DataRefresh> ServerDataRefreshOf(
    Records records, std::shared_ptr<domain::analytics::Refresher> refresher,
    app::connections::DataRetrieval retrieval);

// Manual backups of the platform scope and the bound pharmacy into the
// folder, each with the mac of the installation's keys.
std::shared_ptr<serverbackups::Backups> ManualBackupsOf(
    std::shared_ptr<store::Store> st, Records records, std::string folder,
    std::shared_ptr<const store::dump::Keys> keys);

// The recovery target on a PostgreSQL server, checked with the
// installation's store key and recorded sealed in the folder; the database
// the server runs on (live_dsn) is never one.
std::shared_ptr<recoverytarget::Target> RecoveryTargetOf(
    Records records, std::shared_ptr<const ossl::SecretBytes> master_key, std::string folder,
    std::string live_dsn);

}  // namespace kalvento::app::wiring
