#include "internal/domain/analytics/rollup.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::analytics {
namespace {

constexpr std::string_view kUnnamedProduct = "– unbenannt –";
constexpr std::size_t kTopProducts = 10;

// A product line while its sums are still unrounded.
struct ProductSum {
  ProductLine line;
  std::unordered_set<std::string> order_keys;
};

// Rounds the sums and adds the per-order averages of the unrounded sums.
ProductLine WithAverages(ProductLine p) {
  const double grams = p.grams;
  const double revenue = p.revenue;
  p.grams = RoundHalfUp(2, grams);
  p.revenue = RoundHalfUp(2, revenue);
  if (p.orders > 0) {
    const auto n = static_cast<double>(p.orders);
    p.avg_order_value = RoundHalfUp(2, revenue / n);
    p.avg_order_grams = RoundHalfUp(2, grams / n);
  }
  return p;
}

void SortProducts(std::vector<ProductLine>& products) {
  std::stable_sort(products.begin(), products.end(),
                   [](const ProductLine& a, const ProductLine& b) {
                     if (a.grams != b.grams) return a.grams > b.grams;
                     return a.name < b.name;
                   });
}

// The averages of a day or a period over its (rounded or unrounded) sums.
void SetAverages(Totals& t, double revenue, double grams) {
  if (grams != 0) t.avg_price_per_gram = RoundHalfUp(2, revenue / grams);
  if (t.orders > 0) t.avg_order_value = RoundHalfUp(2, revenue / static_cast<double>(t.orders));
}

}  // namespace

std::int64_t Totals::PickupOrders() const {
  return std::max<std::int64_t>(0, orders - shipping_orders);
}

DayRollup AggregateDayRollup(const DayKey& day, const std::vector<Order>& orders) {
  DayRollup r{.day = day};
  Totals& t = r.totals;
  double grams = 0;
  double revenue = 0;
  double shipping_grams = 0;
  double shipping_revenue = 0;
  std::vector<ProductSum> products;
  std::unordered_map<std::string, std::size_t> product_index;

  for (std::size_t i = 0; i < orders.size(); ++i) {
    const Order& order = orders[i];
    ++t.orders;
    const Channel channel = ChannelOf(order).channel;
    if (channel == Channel::kShipping) ++t.shipping_orders;
    if (IsFulfilled(StatusOf(order.reservation_status))) {
      ++t.fulfilled_orders;
      if (channel == Channel::kPickup) ++t.fulfilled_pickup_orders;
      if (channel == Channel::kShipping) ++t.fulfilled_shipping_orders;
    }
    const std::string order_key = order.number.empty() ? "#" + std::to_string(i) : order.number;
    double order_grams = 0;
    double order_revenue = 0;
    for (const Item& item : order.items) {
      if (!item.amount.IsSet()) continue;
      const double amount = item.amount.Value();
      double line_revenue = 0;
      const bool priced = item.price_per_gram.IsSet();
      if (priced) {
        line_revenue = item.price_per_gram.Value() * amount;
        ++t.items;
      } else {
        ++t.items_without_figures;
      }
      std::string name(textfold::TrimSpace(item.name));
      if (name.empty()) name = kUnnamedProduct;
      auto [it, fresh] = product_index.try_emplace(name, products.size());
      if (fresh) {
        products.push_back(
            ProductSum{.line = {.name = name, .slug = item.slug, .thc = item.thc, .cbd = item.cbd},
                       .order_keys = {}});
      }
      ProductSum& p = products[it->second];
      p.line.grams += amount;
      p.line.revenue += line_revenue;
      ++(priced ? p.line.items : p.line.items_without_figures);
      p.order_keys.insert(order_key);
      grams += amount;
      revenue += line_revenue;
      order_grams += amount;
      order_revenue += line_revenue;
    }
    if (channel == Channel::kShipping) {
      shipping_grams += order_grams;
      shipping_revenue += order_revenue;
    }
  }

  t.grams = RoundHalfUp(2, grams);
  t.revenue = RoundHalfUp(2, revenue);
  t.shipping_revenue = RoundHalfUp(2, shipping_revenue);
  t.shipping_grams = RoundHalfUp(2, shipping_grams);
  SetAverages(t, revenue, grams);
  t.products.reserve(products.size());
  for (ProductSum& p : products) {
    p.line.orders = static_cast<std::int64_t>(p.order_keys.size());
    t.products.push_back(WithAverages(std::move(p.line)));
  }
  SortProducts(t.products);
  return r;
}

Totals MergeDayRollups(const std::vector<DayRollup>& rollups) {
  Totals t;
  double grams = 0;
  double revenue = 0;
  double shipping_grams = 0;
  double shipping_revenue = 0;
  std::unordered_map<std::string, std::size_t> product_index;
  for (const DayRollup& r : rollups) {
    if (r.day.IsZero()) continue;
    const Totals& d = r.totals;
    t.orders += d.orders;
    t.shipping_orders += d.shipping_orders;
    t.fulfilled_orders += d.fulfilled_orders;
    t.fulfilled_shipping_orders += d.fulfilled_shipping_orders;
    t.fulfilled_pickup_orders += d.fulfilled_pickup_orders;
    t.items += d.items;
    t.items_without_figures += d.items_without_figures;
    revenue += d.revenue;
    grams += d.grams;
    shipping_revenue += d.shipping_revenue;
    shipping_grams += d.shipping_grams;
    for (const ProductLine& p : d.products) {
      auto [it, fresh] = product_index.try_emplace(p.name, t.products.size());
      if (fresh) {
        t.products.push_back(
            ProductLine{.name = p.name, .slug = p.slug, .thc = p.thc, .cbd = p.cbd});
      }
      ProductLine& m = t.products[it->second];
      m.grams += p.grams;
      m.revenue += p.revenue;
      m.orders += p.orders;
      m.items += p.items;
      m.items_without_figures += p.items_without_figures;
    }
  }
  t.grams = RoundHalfUp(2, grams);
  t.revenue = RoundHalfUp(2, revenue);
  t.shipping_revenue = RoundHalfUp(2, shipping_revenue);
  t.shipping_grams = RoundHalfUp(2, shipping_grams);
  SetAverages(t, revenue, grams);
  for (ProductLine& p : t.products) p = WithAverages(std::move(p));
  SortProducts(t.products);
  return t;
}

Num PercentChange(double current, double previous) {
  if (previous != 0) return Num::Of(RoundHalfUp(2, (current - previous) / previous * 100));
  if (current != 0) return {};
  return Num::Of(0);
}

ChannelInsights BuildChannelInsights(const std::vector<DayRollup>& rollups) {
  ChannelInsights out;
  // Monday first: weekday numbers 1..6, then Sunday (0).
  for (int i = 0; i < 7; ++i) out.weekdays.push_back(WeekdayCount{.weekday = (i + 1) % 7});
  std::vector<DayRollup> used;
  for (const DayRollup& r : rollups) {
    if (r.day.IsZero()) continue;
    WeekdayCount& row = out.weekdays[static_cast<std::size_t>((r.day.Weekday() + 6) % 7)];
    row.shipping += r.totals.shipping_orders;
    row.pickup += r.PickupOrders();
    used.push_back(r);
  }
  const Totals merged = MergeDayRollups(used);
  out.days = static_cast<std::int64_t>(used.size());
  out.orders = merged.orders;
  out.revenue = merged.revenue;
  out.items = merged.items;
  out.items_without_figures = merged.items_without_figures;
  out.avg_basket = merged.avg_order_value;
  out.shipping = merged.shipping_orders;
  out.pickup = merged.PickupOrders();
  if (out.orders > 0) {
    const auto orders = static_cast<double>(out.orders);
    out.pickup_pct =
        static_cast<std::int64_t>(RoundHalfUp(0, static_cast<double>(out.pickup) / orders * 100));
    out.shipping_pct =
        static_cast<std::int64_t>(RoundHalfUp(0, static_cast<double>(out.shipping) / orders * 100));
  }
  const std::size_t top = std::min(kTopProducts, merged.products.size());
  out.top_products.assign(merged.products.begin(),
                          merged.products.begin() + static_cast<std::ptrdiff_t>(top));
  return out;
}

}  // namespace kalvento::domain::analytics
