/*
 * Supplies the configured log directory to the repository's activity recorder and returns the
 * shared recorder it opens.
 */
#include "app/logging/activity_log.h"

namespace kalvento::app::logging {

std::shared_ptr<RuntimeActivity> OpenRuntimeActivity(const logx::Logger& logger,
                                                     const startup::Config& config) {
  return repository::activitylog::OpenRuntimeActivity(logger, config.LogDir());
}

}  // namespace kalvento::app::logging
