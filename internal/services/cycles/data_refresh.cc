#include "internal/services/cycles/data_refresh.h"

#include <utility>

namespace kalvento::cycles {

errs::Result<std::vector<domain::analytics::NamedFreshnessInput>> ScheduledFreshness::Parts(
    const ctx::Context& c, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(std::vector<domain::analytics::NamedFreshnessInput> parts,
                      source_->Parts(c, tenant));
  const clock::Instant next = NextFetchAt(cycle_, tenant).value_or(clock::Instant{});
  const std::chrono::nanoseconds window = StaleWarningWindow(cycle_);
  for (domain::analytics::NamedFreshnessInput& part : parts) {
    if (part.input.cache_window <= std::chrono::nanoseconds::zero() ||
        part.input.sync_switched_off) {
      continue;
    }
    part.input.next_fetch_at = next;
    part.input.cache_window = window;
  }
  return parts;
}

FreshnessCycleOptions DataRefreshOptions(DataRefreshDeps deps) {
  FreshnessCycleOptions options{
      .start_to_start = false,
      .start_immediately = true,
      .now = std::move(deps.now),
      .timer = std::move(deps.timer),
      .log = std::move(deps.log),
      .waiting =
          "data refresh: waits for the set-up to name the pharmacy whose partner data it "
          "keeps current",
  };
  if (deps.pharmacies && deps.interval) {
    options.interval_for = [pharmacies = std::move(deps.pharmacies),
                            read = std::move(deps.interval)](const ctx::Context& c) {
      return ConfiguredRefreshInterval(c, pharmacies, read);
    };
  }
  return options;
}

}  // namespace kalvento::cycles
