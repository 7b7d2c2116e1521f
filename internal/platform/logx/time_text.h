#pragma once

// The UTC text forms of instants that log lines carry, appended in place.
// Each thread keeps the date and time of day of the last second it wrote,
// so that the lines of one second share that calendar work.

#include <string>

#include "internal/platform/clock/clock.h"

namespace kalvento::logx {

// What clock::FormatMillis gives: "2025-03-07T09:15:00.123Z".
void AppendMillis(std::string& out, clock::Instant t);
// What clock::FormatRFC3339Nano gives: "2025-03-07T09:15:00.5Z", no
// fraction for a whole second.
void AppendRFC3339Nano(std::string& out, clock::Instant t);

}  // namespace kalvento::logx
