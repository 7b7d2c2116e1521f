#pragma once

// Helpers shared by this component's tests.

#include <string_view>

#include "internal/platform/clock/clock.h"

namespace kalvento::repository::foreigncache::testing {

// The instant of an RFC 3339 text that the test knows to be valid.
inline clock::Instant At(std::string_view text) { return clock::ParseRFC3339(text).value(); }

}  // namespace kalvento::repository::foreigncache::testing
