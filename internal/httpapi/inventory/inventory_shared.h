#pragma once

// What the stock routes' files share: the start step every handler takes,
// the query readers, the stock row view, the shelf of a pharmacy and the
// page encoding of the lists, and the handlers the registrar mounts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/expiry.h"
#include "internal/domain/inventory/stock.h"
#include "internal/httpapi/inventory/inventory_routes.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/writer.h"

namespace kalvento::httpapi::inventory {

// The soon window of the stock screens and of the filling bench.
constexpr int kStockSoonDays = 60;
constexpr int kSalesWindowDays = 30;
constexpr int kReorderHorizonDays = 21;
// Lots the filling bench offers at most.
constexpr std::size_t kFillingLots = 10;

// What every handler works with once the start step passed.
struct InventoryCall {
  tenant::ID tenant;
  clock::Instant now;
  const date::time_zone* location = nullptr;
};

// The start step: the clock and the zone configured, then the session's
// pharmacy; nothing once the refusal was answered.
std::optional<InventoryCall> BeginInventory(const InventoryDeps& d, httpx::ResponseWriter& w,
                                            const httpx::Request& r);
// The fault of a missing source: the configured absence, else
// internal.unavailable.
errs::Error InventoryMissingSeam(const InventoryDeps& d);
errs::Error InventoryMissingParameter(std::string_view name);
// The parameter's first value, trimmed.
std::string InventoryQueryText(const httpx::Request& r, std::string_view name);
errs::Result<int> InventoryIntQuery(const httpx::Request& r, std::string_view name, int fallback,
                                    int min, int max);
// Only "1", "true", "0" and "false"; "TRUE" is refused.
errs::Result<bool> InventoryBoolQuery(const httpx::Request& r, std::string_view name,
                                      bool fallback);
// Blank is a flower; the stock routes take the German words in any case.
errs::Result<domain::inventory::Kind> InventoryKindOf(std::string_view text);

// The stock of the pharmacy's lots as the query selects them.
errs::Result<std::vector<domain::inventory::StockRow>> InventoryShelf(
    const InventoryDeps& d, const httpx::Request& r, const InventoryCall& b, int soon_days,
    const domain::inventory::BatchQuery& query);

struct StockRowView {
  std::string charge;
  std::string name;
  std::string slug;
  std::string expiry;
  std::string expires_at;
  std::string expiry_state;
  std::optional<std::int64_t> days_left;
  double on_hand_grams = 0;
  double reserved_grams = 0;
  double available_grams = 0;
  std::optional<double> value_ek;

  static const jsonx::Fields<StockRowView>& JsonFields() {
    static const jsonx::Fields<StockRowView> fields{
        jsonx::Field<&StockRowView::charge>("charge"),
        jsonx::Field<&StockRowView::name>("name"),
        jsonx::Field<&StockRowView::slug>("slug", jsonx::kOmitEmpty),
        jsonx::Field<&StockRowView::expiry>("expiry", jsonx::kOmitEmpty),
        jsonx::Field<&StockRowView::expires_at>("expiresAt", jsonx::kOmitEmpty),
        jsonx::Field<&StockRowView::expiry_state>("expiryState"),
        jsonx::Field<&StockRowView::days_left>("daysLeft", jsonx::kOmitEmpty),
        jsonx::Field<&StockRowView::on_hand_grams>("onHandGrams"),
        jsonx::Field<&StockRowView::reserved_grams>("reservedGrams"),
        jsonx::Field<&StockRowView::available_grams>("availableGrams"),
        jsonx::Field<&StockRowView::value_ek>("valueEk", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

StockRowView StockRowViewOf(const domain::inventory::StockRow& row,
                            const date::time_zone* location);

// ---- page encodings ------------------------------------------------------

// The page members first, then the list's own.
void WriteInventoryPage(jsonx::Writer& w, const auto& page) {
  w.Key("items");
  jsonx::Write(w, page.items);
  w.Key("page");
  jsonx::Write(w, page.page);
  w.Key("size");
  jsonx::Write(w, page.size);
  w.Key("total");
  jsonx::Write(w, page.total);
}

// The expiry list and download, the reorder suggestions and the filling
// bench's lots (inventory_planning_routes.cc).
void HandleInventoryExpiry(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r);
void HandleInventoryExpiryDownload(const InventoryDeps& d, httpx::ResponseWriter& w,
                                   httpx::Request& r);
void HandleInventoryReorder(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r);
void HandleInventoryFillingBatches(const InventoryDeps& d, httpx::ResponseWriter& w,
                                   httpx::Request& r);

}  // namespace kalvento::httpapi::inventory
