#pragma once

// Day rollups: one pharmacy day's orders, grams and revenue with its
// shipping and fulfilled shares and its product lines, so that a report over
// many days reads one small record per day instead of every order. Rollups
// of several days merge into the totals of a period; two periods compare by
// percent change; a period's rollups give the sales-channel insights.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/domain/analytics/days.h"
#include "internal/domain/analytics/num.h"
#include "internal/domain/analytics/report.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::analytics {

// One product's figures of a day or a period.
struct ProductLine {
  std::string name{};
  std::string slug{};
  std::string thc{};
  std::string cbd{};
  double grams = 0;
  double revenue = 0;
  std::int64_t items = 0;
  std::int64_t items_without_figures = 0;
  // Distinct orders.
  std::int64_t orders = 0;
  double avg_order_value = 0;
  double avg_order_grams = 0;
  friend bool operator==(const ProductLine&, const ProductLine&) = default;
};

// The figures of a day or a period; money and grams to 2 places.
struct Totals {
  std::int64_t orders = 0;
  double grams = 0;
  double revenue = 0;
  std::int64_t fulfilled_orders = 0;
  std::int64_t fulfilled_shipping_orders = 0;
  std::int64_t fulfilled_pickup_orders = 0;
  std::int64_t shipping_orders = 0;
  double shipping_revenue = 0;
  double shipping_grams = 0;
  // By grams descending, equal grams by name.
  std::vector<ProductLine> products{};
  double avg_price_per_gram = 0;
  double avg_order_value = 0;
  std::int64_t items = 0;
  std::int64_t items_without_figures = 0;

  // max(0, orders - shipping orders).
  std::int64_t PickupOrders() const;
  friend bool operator==(const Totals&, const Totals&) = default;
};

struct DayRollup {
  DayKey day{};
  Totals totals{};

  std::int64_t PickupOrders() const { return totals.PickupOrders(); }
  friend bool operator==(const DayRollup&, const DayRollup&) = default;
};

struct WeekdayCount {
  int weekday = 0;  // 0 = Sunday .. 6 = Saturday
  std::int64_t pickup = 0;
  std::int64_t shipping = 0;
  friend bool operator==(const WeekdayCount&, const WeekdayCount&) = default;
};

struct ChannelInsights {
  std::int64_t days = 0;
  std::int64_t orders = 0;
  double revenue = 0;
  double avg_basket = 0;
  std::int64_t items = 0;
  std::int64_t items_without_figures = 0;
  std::int64_t pickup = 0;
  std::int64_t shipping = 0;
  // Whole percent each, rounded separately.
  std::int64_t pickup_pct = 0;
  std::int64_t shipping_pct = 0;
  // Monday first.
  std::vector<WeekdayCount> weekdays{};
  // The first 10 product lines of the period.
  std::vector<ProductLine> top_products{};
  friend bool operator==(const ChannelInsights&, const ChannelInsights&) = default;
};

// Where the filler keeps the rollups of closed days.
class DayRollupStore {
 public:
  virtual ~DayRollupStore() = default;
  // Not found (false) when the day has no rollup of the current form.
  virtual errs::Result<std::pair<bool, DayRollup>> DayRollupOf(const ctx::Context& ctx,
                                                               const tenant::ID& tenant,
                                                               const DayKey& day) = 0;
  // Replaces the day's rollup whole.
  virtual errs::Result<void> SaveDayRollup(const ctx::Context& ctx, const tenant::ID& tenant,
                                           const DayRollup& rollup) = 0;
};

// The day's orders rolled up. Grams count every line with an amount,
// revenue only lines that also have a price.
DayRollup AggregateDayRollup(const DayKey& day, const std::vector<Order>& orders);
// The sum of the rollups with a day; products joined by exact name.
Totals MergeDayRollups(const std::vector<DayRollup>& rollups);
// The change from previous to current in percent, 2 places; unset when
// previous is 0 and current is not; 0 when both are.
Num PercentChange(double current, double previous);
ChannelInsights BuildChannelInsights(const std::vector<DayRollup>& rollups);

}  // namespace kalvento::domain::analytics
