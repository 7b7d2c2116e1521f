#pragma once

// What the routes get over the shop pool beside its seams: the order
// search over the pool's cached orders, run in tasks the runtime closes
// with its background work, and the mode the analytics reports name.

#include <functional>
#include <memory>

#include "app/connections/integrations.h"
#include "app/wiring/domain_wiring.h"
#include "internal/domain/analytics/report.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {
class SearchJobs;
class SearchRunner;
}  // namespace kalvento::domain::orders
namespace kalvento::integrations::shop {
class SearchTasks;
}

namespace kalvento::app::wiring {

struct ShopSearchParts {
  std::shared_ptr<domain::orders::SearchRunner> runner{};
  // Where the searches run; closed (running ones cancelled and awaited)
  // before the store is.
  std::shared_ptr<::kalvento::integrations::shop::SearchTasks> tasks{};
};

// The search over the pool and the jobs; nothing unless both exist.
ShopSearchParts ShopSearchOver(std::shared_ptr<integrations::shoppool::ShopPool> pool,
                               std::shared_ptr<domain::orders::SearchJobs> jobs);

using AnalyticsModeFunc =
    std::function<errs::Result<domain::analytics::Mode>(const ctx::Context&, const tenant::ID&)>;

// The record's shop mode as the reports name it, except that a pharmacy in
// demonstration is always reported as the demonstration: its shop may be
// opened through the set-up record, which counts as the partner API,
// while every order it shows is simulated. The demonstration mode's
// failure is returned.
AnalyticsModeFunc AnalyticsModeFor(const app::connections::Integrations& record,
                                   DemoModeFunc demo_mode);

}  // namespace kalvento::app::wiring
