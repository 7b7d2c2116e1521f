#include "internal/domain/inventory/stock.h"

#include <algorithm>
#include <numeric>

#include "internal/domain/inventory/identity.h"
#include "internal/domain/inventory/text.h"

namespace kalvento::domain::inventory {
namespace {

__extension__ typedef __int128 Wide;

Wide FloorDivWide(Wide n, Wide d) {
  Wide q = n / d;
  if (n % d != 0 && ((n < 0) != (d < 0))) --q;
  return q;
}

// To the nearest 100 mg, halves upwards.
std::int64_t RoundTo100(Wide q) {
  return static_cast<std::int64_t>(FloorDivWide(2 * q + 100, 200) * 100);
}

// Positions grouped by a key, groups in order of first appearance.
template <class T, class KeyOf>
std::vector<std::vector<std::size_t>> GroupBy(std::span<const T> items, KeyOf key_of,
                                              std::vector<std::string>& keys) {
  std::unordered_map<std::string, std::size_t> group_of;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string key = key_of(items[i]);
    auto [it, inserted] = group_of.try_emplace(key, groups.size());
    if (inserted) {
      groups.emplace_back();
      keys.push_back(std::move(key));
    }
    groups[it->second].push_back(i);
  }
  return groups;
}

}  // namespace

std::optional<Grams> ProductionStock(const CatalogProduct& p) {
  if (p.stock_free_known) return p.stock_free;
  if (p.stock_known) return p.stock_available;
  return std::nullopt;
}

std::string ReservationKey(std::string_view slug, std::string_view name) {
  return Lower(Trim(!slug.empty() ? slug : name));
}

std::vector<StockRow> BuildStock(std::span<const Batch> batches, const GramsByKey& reserved,
                                 clock::Instant now, int soon_days, const date::time_zone* zone) {
  std::vector<std::string> keys;
  const auto groups = GroupBy(
      batches, [](const Batch& b) { return ReservationKey(b.slug, b.name); }, keys);
  std::vector<StockRow> out;
  out.reserve(batches.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<StockRow> rows;
    for (std::size_t i : groups[g]) {
      StockRow row;
      static_cast<Batch&>(row) = batches[i];
      row.on_hand = row.Left();
      row.expiry_state = ExpiryOf(row.expiry, now, soon_days, zone);
      if (row.ek_price_per_gram.value() > 0) {
        row.value_ek = row.ek_price_per_gram.Value(row.on_hand);
        row.value_known = true;
      }
      rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const StockRow& a, const StockRow& b) {
      const bool ak = a.expiry_state.Known();
      const bool bk = b.expiry_state.Known();
      if (ak != bk) return ak;
      return ak && a.expiry_state.at < b.expiry_state.at;
    });
    const auto it = reserved.find(keys[g]);
    std::int64_t left = it == reserved.end() ? 0 : it->second.value();
    for (StockRow& row : rows) {
      if (left > 0 && row.stock_known && row.on_hand.value() > 0) {
        const std::int64_t take = std::min(left, row.on_hand.value());
        row.reserved = Grams(take);
        left -= take;
      }
      row.available = row.on_hand - row.reserved;
      out.push_back(std::move(row));
    }
  }
  return out;
}

std::vector<ReorderSuggestion> ReorderSuggestions(std::span<const StockRow> rows,
                                                  const GramsByKey& sold, int window_days,
                                                  int reorder_days) {
  if (window_days < 1) {
    throw errs::Panic(
        "inventory: ReorderSuggestions needs a positive WindowDays; a zero window is a division "
        "by zero, not a default");
  }
  std::vector<std::string> keys;
  const auto groups = GroupBy(
      rows, [](const StockRow& r) { return ReservationKey(r.slug, r.name); }, keys);
  const Wide w = window_days;
  const Wide r = reorder_days;
  std::vector<ReorderSuggestion> out;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto it = sold.find(keys[g]);
    const std::int64_t s = it == sold.end() ? 0 : it->second.value();
    if (s <= 0) continue;
    std::int64_t a = 0;
    for (std::size_t i : groups[g]) a += rows[i].available.value();
    const auto coverage = static_cast<std::int64_t>(FloorDivWide(w * a, s));
    if (coverage >= reorder_days) continue;
    const Wide need = FloorDivWide(w + 2 * r * s, 2 * w);
    const Wide target = RoundTo100(need);
    const std::int64_t suggested = RoundTo100(std::max<Wide>(target - a, 0));
    out.push_back(ReorderSuggestion{keys[g], rows[groups[g].front()].name, Grams(a), Grams(s),
                                    coverage, true, Grams(suggested)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& x, const auto& y) { return x.coverage_days < y.coverage_days; });
  return out;
}

ProductionPick PickProductionProducts(std::span<const CatalogProduct> products) {
  struct Eligible {
    const CatalogProduct* product;
    std::string key;
  };
  std::vector<Eligible> eligible;
  for (const CatalogProduct& p : products) {
    if (p.kind != Kind::kFlower && p.kind != Kind::kExtract) continue;
    const std::optional<Grams> stock = ProductionStock(p);
    if (stock && stock->value() < 1) continue;
    eligible.push_back({&p, GermanSortKey(p.name)});
  }
  std::stable_sort(eligible.begin(), eligible.end(), [](const Eligible& a, const Eligible& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.product->name == b.product->name) return a.product->id < b.product->id;
    return a.product->name < b.product->name;
  });
  ProductionPick pick;
  pick.eligible = static_cast<int>(eligible.size());
  pick.truncated = eligible.size() > kMaxProductionProducts;
  const std::size_t n = std::min(eligible.size(), kMaxProductionProducts);
  pick.products.reserve(n);
  for (std::size_t i = 0; i < n; ++i) pick.products.push_back(*eligible[i].product);
  return pick;
}

}  // namespace kalvento::domain::inventory
