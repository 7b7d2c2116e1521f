#pragma once

// The console's order locks and staff administration over the domain's
// services, for the pharmacy the management binds the server to.

#include <memory>

#include "internal/domain/stations/lock_registry.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/server/serverconsole/sources.h"
#include "internal/services/server/servermanagement/data_gate.h"
#include "internal/services/server/servermanagement/state.h"

namespace kalvento::serverconsole {

// A copy of the read side, over the runtime's store.
using Records = servermanagement::ReadRepository;

// The forced release logs "order lock released by the Server
// administration" when a held lock was released. None without a registry.
std::unique_ptr<OrderLocks> BoundOrderLocks(
    Records records, std::shared_ptr<const domain::stations::LockRegistry> locks,
    clock::NowFunc now, logx::Logger log);

// PIN changes hold the data gate for writing; without the staff service
// every call is internal.unavailable.
std::unique_ptr<StaffAdministration> BoundStaff(Records records,
                                                std::shared_ptr<servermanagement::DataGate> gate,
                                                std::shared_ptr<domain::staff::Service> staff);

}  // namespace kalvento::serverconsole
