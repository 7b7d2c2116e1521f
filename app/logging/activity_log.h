#pragma once

// The server's activity recorder opened in the configured log directory; the
// activity log and the fault lists are internal/repository/activitylog's.

#include <memory>

#include "internal/platform/logx/logger.h"
#include "internal/repository/activitylog/activity_log.h"
#include "internal/services/startup/config.h"

namespace kalvento::app::logging {

using repository::activitylog::ActivityFaults;
using repository::activitylog::FaultRing;
using repository::activitylog::RuntimeActivity;

// Logs ERROR "activity recording unavailable" when the log cannot be opened;
// the recorder then refuses every record with that failure.
std::shared_ptr<RuntimeActivity> OpenRuntimeActivity(const logx::Logger& logger,
                                                     const startup::Config& config);

}  // namespace kalvento::app::logging
