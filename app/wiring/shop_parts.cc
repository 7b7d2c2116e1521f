#include "app/wiring/shop_parts.h"

#include <utility>

#include "app/connections/history_wiring.h"
#include "internal/domain/orders/search_jobs.h"
#include "internal/integrations/shop/search.h"
#include "internal/integrations/shoppool/seams.h"

namespace kalvento::app::wiring {

ShopSearchParts ShopSearchOver(std::shared_ptr<integrations::shoppool::ShopPool> pool,
                               std::shared_ptr<domain::orders::SearchJobs> jobs) {
  if (pool == nullptr || jobs == nullptr) return {};
  auto tasks = std::make_shared<::kalvento::integrations::shop::SearchTasks>();
  return {.runner = std::make_shared<integrations::shoppool::ShopSearch>(std::move(pool),
                                                                         std::move(jobs), tasks),
          .tasks = tasks};
}

AnalyticsModeFunc AnalyticsModeFor(const app::connections::Integrations& record,
                                   DemoModeFunc demo_mode) {
  AnalyticsModeFunc shop_mode = app::connections::AnalyticsModeOf(record);
  if (!demo_mode) return shop_mode;
  return [shop_mode = std::move(shop_mode), demo_mode = std::move(demo_mode)](
             const ctx::Context& c,
             const tenant::ID& pharmacy) -> errs::Result<domain::analytics::Mode> {
    KV_ASSIGN_OR_RETURN(const bool demo, demo_mode(c, pharmacy));
    if (demo) return domain::analytics::Mode::kDemo;
    return shop_mode(c, pharmacy);
  };
}

}  // namespace kalvento::app::wiring
