#include "internal/services/sweeps/refresh_interval.h"

namespace kalvento::sweeps {

errs::Result<std::chrono::nanoseconds> ConfiguredRefreshInterval(
    const ctx::Context& c, const PharmacyList& pharmacies, const RefreshIntervalReader& read) {
  KV_ASSIGN_OR_RETURN(const std::vector<tenant::ID> list, pharmacies(c));
  std::chrono::nanoseconds smallest{0};
  for (const tenant::ID& pharmacy : list) {
    KV_ASSIGN_OR_RETURN(const std::chrono::nanoseconds interval, read(c, pharmacy));
    // A pharmacy without an interval of its own must not hold the others'
    // back: zero would read as "keep the current period".
    if (interval <= std::chrono::nanoseconds::zero()) continue;
    if (smallest == std::chrono::nanoseconds::zero() || interval < smallest) smallest = interval;
  }
  return smallest;
}

}  // namespace kalvento::sweeps
