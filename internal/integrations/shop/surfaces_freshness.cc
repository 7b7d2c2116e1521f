// How current the pharmacy's shop data is: the fetch times and windows of
// the cached order reads and of the catalogue cache, for the freshness view
// and the refresh schedule.

#include <utility>
#include <vector>

#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/surfaces.h"

namespace kalvento::integrations::shop {

namespace analytics = domain::analytics;

errs::Result<std::vector<clock::Instant>> OrderCache::FetchTimes(const ctx::Context& c,
                                                                 const tenant::ID& pharmacy) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  KV_ASSIGN_OR_RETURN(std::vector<clock::Instant> times, lists_.FetchTimes(c, pharmacy));
  KV_ASSIGN_OR_RETURN(const std::optional<clock::Instant> details, details_.FetchTime(c, pharmacy));
  // A partly filled cache must never look fresh.
  if (times.size() < domain::orders::AllStatuses().size()) return std::vector<clock::Instant>{};
  if (details) times.push_back(*details);
  return times;
}

FreshnessInputs Adapters::Freshness(const ctx::Context& c, const tenant::ID& pharmacy) const {
  FreshnessInputs out;
  std::vector<errs::Error> failures;
  analytics::NamedFreshnessInput orders{.name = "orders"};
  if (const auto& cached = sources_.parts.cached_reads) {
    orders.input.cache_window = cached->CacheWindow();
    if (auto times = cached->FetchTimes(c, pharmacy)) {
      orders.input.fetched_at = std::move(*times);
    } else {
      failures.push_back(times.error());
    }
  }
  out.parts.push_back(std::move(orders));
  if (sources_.catalogue) {
    analytics::NamedFreshnessInput inventory{.name = "inventory"};
    inventory.input.cache_window = cat_cache_->Window();
    if (auto times = cat_cache_->FetchTimes(c, pharmacy)) {
      inventory.input.fetched_at = std::move(*times);
    } else {
      failures.push_back(times.error());
    }
    out.parts.push_back(std::move(inventory));
  }
  if (failures.size() == 1) {
    out.err = failures.front();
  } else if (!failures.empty()) {
    out.err = errs::Join(std::move(failures));
  }
  return out;
}

}  // namespace kalvento::integrations::shop
