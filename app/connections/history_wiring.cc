/*
 * Wraps the record's shop range source in an order history and publishes a single range adapter
 * over it through several fields of the record. The history serves that adapter as source,
 * continuation and acknowledgement at once, so rows read, handed out and confirmed share one
 * state. The report mode is derived separately from the shop mode and does not depend on whether a
 * history was opened.
 */
#include "app/connections/history_wiring.h"

#include <memory>
#include <utility>

#include "internal/integrations/shop/adapters_analytics.h"

namespace kalvento::app::connections {

namespace dashboardshop = integrations::dashboardshop;
namespace shop = integrations::shop;

errs::Result<void> OpenAnalyticsHistory(Integrations& integrations, const HistoryOpening& opening) {
  // A skipped opening is a success, so callers tell the two outcomes apart by whether history is
  // set.
  if (integrations.shop_mode != shop::Mode::kPartnerAPI || integrations.demo ||
      !integrations.range_source || !integrations.rx_credentials || !integrations.shop_pool ||
      !opening.snapshots) {
    return {};
  }
  // A refusal returns here, before the first assignment to the record, which therefore stays as it
  // was.
  KV_ASSIGN_OR_RETURN(
      std::shared_ptr<dashboardshop::AnalyticsHistorySource> history,
      dashboardshop::NewAnalyticsHistorySource({.source = integrations.range_source,
                                                .interim = integrations.interim,
                                                .pool = integrations.shop_pool,
                                                .credentials = integrations.rx_credentials,
                                                .snapshots = opening.snapshots,
                                                .now = opening.now,
                                                .location = opening.location,
                                                .scope = opening.scope}));
  integrations.history = history;
  // The history completes its rows itself, so no held details are named.
  std::shared_ptr<shop::RangeAdapter> ranges = shop::NewRangeAdapter(
      {.source = history, .continuation = history, .acknowledgement = history});
  // Both plain pointers must be taken before the move empties the local pointer. They own nothing
  // and stay valid only while the adapter held in ranges lives.
  integrations.range_batches = ranges.get();
  integrations.range_acknowledger = ranges.get();
  integrations.ranges = std::move(ranges);
  return {};
}

std::function<errs::Result<domain::analytics::Mode>(const ctx::Context&, const tenant::ID&)>
AnalyticsModeOf(const Integrations& integrations) {
  // The mode is computed once and captured by value, so the callable may outlive the record and
  // does not see later changes of shop_mode.
  const domain::analytics::Mode mode =
      dashboardshop::AnalyticsMode(shop::String(integrations.shop_mode));
  return [mode](const ctx::Context&, const tenant::ID&) -> errs::Result<domain::analytics::Mode> {
    return mode;
  };
}

}  // namespace kalvento::app::connections
