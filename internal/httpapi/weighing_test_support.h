#pragma once

// The weighing service's order source and clock for route tests, and the
// weighing routes' completions composed as the composition root does.

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "app/balance/weighing_wiring.h"
#include "internal/domain/weighing/completion.h"
#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/service.h"
#include "internal/httpapi/options.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::httpapi::weighing_fixtures {

// Every order holds one flower line of 10 g unless `orders` sets the order;
// numbers starting "NONE" are unknown. With hold_for set, each read waits
// until that many reads are under way (or a few seconds passed), so that
// concurrent weighings all pass their checks first.
class WeighingOrders final : public domain::weighing::OrderSource {
 public:
  errs::Result<domain::weighing::Order> Order(
      const ctx::Context&, const tenant::ID&,
      const domain::weighing::OrderNumber& number) const override {
    namespace wg = domain::weighing;
    if (hold_for > 0) {
      ++arrived;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (arrived.load() < hold_for && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (number.String().starts_with("NONE")) return errs::Fail(wg::kErrOrderUnknown);
    if (const auto it = orders.find(number.String()); it != orders.end()) return it->second;
    return wg::Order{.number = number,
                     .customer = {"Erika", "Muster"},
                     .items = {wg::Item{.name = "Amnesia Haze",
                                        .pzn = "12345678",
                                        .kind = wg::Kind::kFlower,
                                        .target = wg::Mass(10'000),
                                        .target_stated = true,
                                        .batch_number = "CH-1"}}};
  }
  std::map<std::string, domain::weighing::Order> orders;
  int hold_for = 0;
  mutable std::atomic<int> arrived{0};
};

class ServiceClock final : public domain::weighing::Clock {
 public:
  explicit ServiceClock(clock::NowFunc now) : now_(std::move(now)) {}
  clock::Instant Now() const override { return now_(); }

 private:
  clock::NowFunc now_;
};

// Gives the weighing routes their completions over their service and the
// order routes' source, locks and clock, judged by the given settings.
inline void ComposeCompletions(Options& o, domain::weighing::ToleranceSource tolerances,
                               domain::weighing::DeviationBlocksStatus block_status = {}) {
  o.weighing.completions = app::balance::CompletionsOf(app::balance::CompletionParts{
      .service = o.weighing.service,
      .orders = o.orders.source,
      .orders_from_order = o.orders.source_from_order,
      .locks = o.orders.locks,
      .now = o.orders.now,
      .tolerances = std::move(tolerances),
      .block_status_on_deviation = std::move(block_status),
  });
}

}  // namespace kalvento::httpapi::weighing_fixtures
