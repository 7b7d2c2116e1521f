#pragma once

// What the retention tests share.

#include "internal/platform/clock/clock.h"

namespace kalvento::store::retention::fixtures {

// The sweep's fixed "now".
inline const clock::Instant kNow = clock::ParseRFC3339("2025-06-01T12:00:00Z").value();

}  // namespace kalvento::store::retention::fixtures
