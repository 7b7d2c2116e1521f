#pragma once

// The stock list (one row per lot with what open orders reserve of it),
// reorder suggestions from the quantities sold in a window of days, and the
// products batch production may use. All pure: the caller fetches lots,
// reservations and sales.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/domain/inventory/catalog.h"
#include "internal/domain/inventory/expiry.h"
#include "internal/domain/inventory/quantity.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::inventory {

// Quantities by reservation key.
using GramsByKey = std::unordered_map<std::string, Grams>;

// The quantities open orders hold, per reservation key of their lines.
class ReservationSource {
 public:
  virtual ~ReservationSource() = default;
  virtual errs::Result<GramsByKey> ReservedGrams(const ctx::Context& ctx,
                                                 const tenant::ID& tenant) = 0;
};

// The first of slug and name that is not empty (a slug of blanks does not
// fall back to the name), trimmed and lower-cased.
std::string ReservationKey(std::string_view slug, std::string_view name);

// One lot as the stock list shows it.
struct StockRow : Batch {
  Grams on_hand{};
  // The part of on_hand held by open orders.
  Grams reserved{};
  Grams available{};
  Expiry expiry_state;
  // on_hand at the lot's purchase price, when it has one.
  Cents value_ek{};
  bool value_known = false;
};

// Rows grouped by product in order of first appearance; within a product the
// lots in expiry order (unknown expiry last) take the product's reservation
// first-expiry-first.
std::vector<StockRow> BuildStock(std::span<const Batch> batches, const GramsByKey& reserved,
                                 clock::Instant now, int soon_days, const date::time_zone* zone);

struct ReorderSuggestion {
  std::string key{};
  std::string name{};
  Grams available_grams{};
  Grams sold_grams{};
  std::int64_t coverage_days = 0;
  bool coverage_bounded = false;
  // A multiple of 100 mg.
  Grams suggested_grams{};
  friend bool operator==(const ReorderSuggestion&, const ReorderSuggestion&) = default;
};

// Suggestions for the products whose stock lasts fewer than reorder_days at
// the rate sold in the window, most urgent first. A window below one day is
// a programming error.
std::vector<ReorderSuggestion> ReorderSuggestions(std::span<const StockRow> rows,
                                                  const GramsByKey& sold, int window_days,
                                                  int reorder_days);

struct ProductionPick {
  std::vector<CatalogProduct> products{};
  // Before truncation.
  int eligible = 0;
  bool truncated = false;
};

// At most this many products are offered to batch production.
inline constexpr std::size_t kMaxProductionProducts = 1000;

// The stock a production product offers: the free stock when known, else
// the available stock when known, else nothing.
std::optional<Grams> ProductionStock(const CatalogProduct& p);

// The flowers and extracts with at least 1 mg in stock or whose stock
// nobody knows, in German name order. A product of unknown stock stays
// offered: a pharmacy whose merchandise system reports no stock still
// produces from the batch it holds, and only a known empty stock rules a
// product out.
ProductionPick PickProductionProducts(std::span<const CatalogProduct> products);

}  // namespace kalvento::domain::inventory
