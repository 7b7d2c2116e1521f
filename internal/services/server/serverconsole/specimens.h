#pragma once

// The console's specimens: the documents a pharmacy prints, filled with the
// resolved shared settings' letterhead and wording.

#include <memory>

#include "internal/platform/clock/clock.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/server/serverconsole/sources.h"
#include "internal/services/server/servermanagement/shared_settings.h"

namespace date {
class time_zone;
}

namespace kalvento::serverconsole {

// Specimens over the resolved shared settings, dated now in the zone.
std::unique_ptr<Specimens> ConsoleSpecimensOf(
    std::shared_ptr<const servermanagement::SharedSettings> settings, clock::NowFunc now,
    const date::time_zone* zone, logx::Logger log);

}  // namespace kalvento::serverconsole
