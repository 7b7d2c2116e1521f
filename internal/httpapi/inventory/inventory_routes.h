#pragma once

// The inventory route family: stock per lot for the pharmacy or one product,
// the catalogue page, the expiry list and its spreadsheet file, reorder
// suggestions, the lots offered for a filling, and the two stock writes.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/domain/analytics/filler.h"
#include "internal/domain/consumables/service.h"
#include "internal/domain/inventory/local_catalogue.h"
#include "internal/domain/inventory/sources.h"
#include "internal/domain/inventory/stock.h"
#include "internal/domain/inventory/stock_write.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

// The consumables family: the pharmacy's packaging items with their cost per
// customer order, listed with a summary, created, changed and removed. The
// catalogue's rules (numbering, trimming, reading the numbers, order,
// rounding) are the consumables service's.
namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::inventory {

// Without a service every route answers internal.unavailable.
struct ConsumablesDeps {
  std::shared_ptr<const domain::consumables::Service> service;
};

void RegisterConsumables(chain::APIMux& mux, const ConsumablesDeps& deps);

// The fault a consumables failure is answered with: the service's
// resource.not_found, validation.required and validation.out_of_range
// (with their field), any other fault unchanged, everything else
// internal.error. The failure stays the cause.
errs::Error ConsumablesFault(const errs::Error& err);

}  // namespace kalvento::httpapi::inventory

namespace date {
class time_zone;
}

namespace kalvento::httpapi::inventory {

// The family's services; a route whose source is absent answers its absence
// fault (or internal.unavailable).
struct InventoryDeps {
  domain::inventory::CatalogueSource* catalogue = nullptr;
  domain::inventory::BatchSource* batches = nullptr;
  // Catalogue and lots of the filling bench; the two above when absent.
  domain::inventory::FillingSource* filling = nullptr;
  domain::inventory::ReservationSource* reservations = nullptr;
  std::shared_ptr<const domain::inventory::StockWriteService> writes;
  // The day rollups the reorder list counts sales from.
  std::shared_ptr<domain::analytics::Filler> rollups;
  // Carried for the console; the routes do not read it.
  std::shared_ptr<domain::inventory::LocalCatalogue> local_catalogue;
  // Answered when a lot or reservation source is missing; none means
  // internal.unavailable. Set where the shop connection lacks the interface.
  std::optional<apperr::Code> absence;
  clock::NowFunc now;
  // Every expiry day and every request day is cut in this zone.
  const date::time_zone* location = nullptr;
};

// The nine inventory and filling routes.
void RegisterInventory(chain::APIMux& mux, const InventoryDeps& deps);

// The catalogue page for a pharmacy; the console serves it too.
void ServeProducts(const InventoryDeps& deps, httpx::ResponseWriter& w, const httpx::Request& r,
                   const tenant::ID& tenant);

// A text cell of the expiry file: a leading formula character (after blanks)
// is neutralised by a single quote, and a cell with a quote, ";" or a line
// break is quoted.
std::string SpreadsheetCell(std::string_view text);

// The expiry file: byte-order mark, German headings, one CRLF line per row,
// decimal commas.
std::string ExpiryCSV(std::span<const domain::inventory::StockRow> rows,
                      const date::time_zone* location);

}  // namespace kalvento::httpapi::inventory
