#pragma once

// Shared helpers of the analytics tests.

#include <string_view>

#include "internal/domain/analytics/days.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::domain::analytics::testing {

inline const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }
inline DayKey Day(std::string_view text) { return ParseDayKey(text).value(); }
inline clock::Instant At(std::string_view rfc3339) { return clock::ParseRFC3339(rfc3339).value(); }
inline const tenant::ID& Pharmacy() {
  static const tenant::ID id = tenant::MustParse("nord");
  return id;
}

}  // namespace kalvento::domain::analytics::testing
