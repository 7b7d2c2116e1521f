#pragma once

// How long a claim on an order counts without renewal. The lock registry
// lets claims lapse after these times, and the change feed announces a lapsed
// lock at the same moment, so both read them from here, the lower of the two
// layers.

#include <chrono>

namespace kalvento::store::changefeed {

// Order locks and print leases.
inline constexpr std::chrono::nanoseconds kOrderLockTTL = std::chrono::minutes(5);
// Process locks.
inline constexpr std::chrono::nanoseconds kProcessLockTTL = std::chrono::minutes(2);

}  // namespace kalvento::store::changefeed
