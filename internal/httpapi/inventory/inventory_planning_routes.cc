// The stock screens that look ahead: lots about to expire (also as a
// spreadsheet), reorder suggestions from the sales of the last weeks, and
// the lots the filling bench offers.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "agentkit/httpresponse/headers.h"
#include "internal/domain/analytics/days.h"
#include "internal/domain/inventory/catalog.h"
#include "internal/domain/inventory/expiry.h"
#include "internal/domain/inventory/quantity.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/inventory/inventory_shared.h"
#include "internal/httpapi/paging/paging.h"
#include "internal/httpapi/paging/sorting.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::inventory {

namespace {

namespace inv = domain::inventory;
using inv::Batch;
using inv::ExpiryState;
using inv::Grams;
using inv::Kind;
using inv::StockRow;

// ---- expiry --------------------------------------------------------------

const std::vector<paging::Column<StockRow>>& StockColumns() {
  // Allocated once and not deleted, so the reference stays valid to the end of the process. A
  // column's third entry picks out the rows without a value there, such as lots with an unknown
  // expiry.
  static const auto* columns = new std::vector<paging::Column<StockRow>>{
      {"product",
       [](const StockRow& a, const StockRow& b) {
         return paging::Fold(a.name) < paging::Fold(b.name);
       },
       nullptr},
      {"charge", [](const StockRow& a, const StockRow& b) { return a.charge < b.charge; }, nullptr},
      {"expiry",
       [](const StockRow& a, const StockRow& b) { return a.expiry_state.at < b.expiry_state.at; },
       [](const StockRow& a) { return !a.expiry_state.Known(); }},
      {"daysLeft",
       [](const StockRow& a, const StockRow& b) {
         return a.expiry_state.days_left < b.expiry_state.days_left;
       },
       [](const StockRow& a) { return !a.expiry_state.Known(); }},
      {"onHand", [](const StockRow& a, const StockRow& b) { return a.on_hand < b.on_hand; },
       nullptr},
      {"reserved", [](const StockRow& a, const StockRow& b) { return a.reserved < b.reserved; },
       nullptr},
      {"value", [](const StockRow& a, const StockRow& b) { return a.value_ek < b.value_ek; },
       [](const StockRow& a) { return !a.value_known; }},
  };
  return *columns;
}

struct ExpiryRows {
  InventoryCall begun;
  int soon_days = 0;
  std::vector<StockRow> rows;
};

// The rows of both expiry routes in expiry order; nullopt when answered.
std::optional<ExpiryRows> GatherExpiryRows(const InventoryDeps& d, httpx::ResponseWriter& w,
                                           const httpx::Request& r, bool expiring_default) {
  const std::optional<InventoryCall> b = BeginInventory(d, w, r);
  // The response is already written whenever this function returns nullopt, so a caller must then
  // return without touching it.
  if (!b) return std::nullopt;
  if (!d.batches || !d.reservations) {
    response::Error(w, InventoryMissingSeam(d));
    return std::nullopt;
  }
  const errs::Result<int> soon = InventoryIntQuery(r, "soonDays", kStockSoonDays, 0, 3650);
  if (!soon) {
    response::Error(w, soon.error());
    return std::nullopt;
  }
  // The screen passes false as the default and shows the whole shelf, the download passes true; an
  // expiringOnly in the query overrides either.
  const errs::Result<bool> expiring = InventoryBoolQuery(r, "expiringOnly", expiring_default);
  if (!expiring) {
    response::Error(w, expiring.error());
    return std::nullopt;
  }
  const errs::Result<bool> extracts = InventoryBoolQuery(r, "extracts", false);
  if (!extracts) {
    response::Error(w, extracts.error());
    return std::nullopt;
  }
  inv::BatchQuery query;
  if (!*extracts) query.kinds = {Kind::kFlower};
  errs::Result<std::vector<StockRow>> rows = InventoryShelf(d, r, *b, *soon, query);
  if (!rows) {
    response::Error(w, rows.error());
    return std::nullopt;
  }
  // Dated rows come first, the earliest on top, and rows without a known expiry last. Two unknown
  // rows compare as equal, and the stable sort then keeps the order in which InventoryShelf
  // returned them.
  std::stable_sort(rows->begin(), rows->end(), [](const StockRow& a, const StockRow& b) {
    const bool ak = a.expiry_state.Known();
    const bool bk = b.expiry_state.Known();
    if (ak != bk) return ak;
    return ak && a.expiry_state.at < b.expiry_state.at;
  });
  if (*expiring) {
    // Keeps lots that have expired as well as those that soon will, and drops the rest. Erasing
    // preserves the order just made, so no second sort is needed.
    std::erase_if(*rows, [](const StockRow& row) {
      return row.expiry_state.state != ExpiryState::kExpired &&
             row.expiry_state.state != ExpiryState::kSoon;
    });
  }
  return ExpiryRows{*b, *soon, std::move(*rows)};
}

struct ExpiryView {
  paging::PageOf<StockRowView> page;
  int soon_days = 0;
};

void JsonWrite(jsonx::Writer& w, const ExpiryView& v);

}  // namespace

// Page and sorting are checked first, so a bad value there is answered before lots are loaded;
// GatherExpiryRows reads the remaining parameters for this route and the download alike.
void HandleInventoryExpiry(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const errs::Result<paging::Page> page = paging::Read(r.url.Query(), 50, 500);
  if (!page) {
    response::Error(w, page.error());
    return;
  }
  const errs::Result<paging::Sorting> sorting =
      paging::ReadSorting<StockRow>(r.url.Query(), StockColumns());
  if (!sorting) {
    response::Error(w, sorting.error());
    return;
  }
  std::optional<ExpiryRows> rows = GatherExpiryRows(d, w, r, false);
  if (!rows) return;
  const std::vector<StockRow> sorted = paging::Sort<StockRow>(rows->rows, *sorting, StockColumns());
  const date::time_zone* location = rows->begun.location;
  ExpiryView view{
      paging::Map(std::span<const StockRow>(sorted), *page,
                  [location](const StockRow& row) { return StockRowViewOf(row, location); }),
      rows->soon_days};
  response::JSON(w, 200, view);
}

// Reads neither page nor sorting from the query, so the file holds all gathered rows in expiry
// order.
void HandleInventoryExpiryDownload(const InventoryDeps& d, httpx::ResponseWriter& w,
                                   httpx::Request& r) {
  std::optional<ExpiryRows> rows = GatherExpiryRows(d, w, r, true);
  if (!rows) return;
  // The date is the calendar day at the call's location, so the file name changes at midnight
  // there and not at midnight UTC.
  const std::string name =
      "expiry-" + domain::analytics::DayOf(rows->begun.now, rows->begun.location).String() + ".csv";
  const std::string body = ExpiryCSV(rows->rows, rows->begun.location);
  agentkit::httpresponse::APIHeaders(w);
  w.header().Set("Content-Type", "text/csv; charset=utf-8");
  w.header().Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
  w.WriteHeader(200);
  errs::Discard(w.Write(body));  // The client may be gone; nothing is left to tell it.
}

namespace {

// ---- reorder -------------------------------------------------------------

struct ReorderSuggestionView {
  std::string key;
  std::string name;
  double available_grams = 0;
  double sold_grams = 0;
  std::optional<std::int64_t> coverage_days;
  double suggested_grams = 0;

  static const jsonx::Fields<ReorderSuggestionView>& JsonFields() {
    static const jsonx::Fields<ReorderSuggestionView> fields{
        jsonx::Field<&ReorderSuggestionView::key>("key"),
        jsonx::Field<&ReorderSuggestionView::name>("name"),
        jsonx::Field<&ReorderSuggestionView::available_grams>("availableGrams"),
        jsonx::Field<&ReorderSuggestionView::sold_grams>("soldGrams"),
        jsonx::Field<&ReorderSuggestionView::coverage_days>("coverageDays"),
        jsonx::Field<&ReorderSuggestionView::suggested_grams>("suggestedGrams"),
    };
    return fields;
  }
};

// The defaults describe the answer without a sales history: no suggestions, sales_history false
// and an empty source. HandleInventoryReorder sets the last two only once stock and sales have
// both been read.
struct ReorderView {
  paging::PageOf<ReorderSuggestionView> page;
  bool sales_history = false;
  std::string source;
};

void JsonWrite(jsonx::Writer& w, const ReorderView& v);

using inv::ReorderSuggestion;

const std::vector<paging::Column<ReorderSuggestion>>& ReorderColumns() {
  using S = ReorderSuggestion;
  static const auto* columns = new std::vector<paging::Column<S>>{
      {"name", [](const S& a, const S& b) { return paging::Fold(a.name) < paging::Fold(b.name); },
       nullptr},
      {"available", [](const S& a, const S& b) { return a.available_grams < b.available_grams; },
       nullptr},
      {"sold", [](const S& a, const S& b) { return a.sold_grams < b.sold_grams; }, nullptr},
      {"coverage", [](const S& a, const S& b) { return a.coverage_days < b.coverage_days; },
       [](const S& a) { return !a.coverage_bounded; }},
      {"suggested", [](const S& a, const S& b) { return a.suggested_grams < b.suggested_grams; },
       nullptr},
  };
  return *columns;
}

// A stock row that stands for a catalogue product's available stock.
StockRow CatalogueRow(std::string slug, std::string name, Grams available) {
  StockRow row;
  row.slug = std::move(slug);
  row.name = std::move(name);
  row.stock_known = true;
  row.on_hand = available;
  row.available = available;
  return row;
}

// The source is "lots" or "catalogue" and goes to the client as it is; HandleInventoryReorder also
// branches on it, so a changed spelling has to be changed there too.
struct Stocked {
  std::vector<StockRow> rows;
  std::string source;
};

// The fallback of ReorderShelf, with why as the error that led here. Without a catalogue source
// that error is passed on, so the client hears of the first failure and not of the fallback.
errs::Result<Stocked> CatalogueShelf(const InventoryDeps& d, const httpx::Request& r,
                                     const InventoryCall& b, const errs::Error& why) {
  if (!d.catalogue) return errs::Fail(why);
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const inv::Catalog> catalog,
                      d.catalogue->Snapshot(r.context, b.tenant));
  Stocked out{{}, "catalogue"};
  if (!catalog) return out;
  for (const inv::CatalogProduct& p : catalog->Products()) {
    // Products with unknown stock are left out, since a row for them would claim an amount that
    // nobody knows.
    if (p.stock_known) out.rows.push_back(CatalogueRow(p.slug, p.name, p.stock_available));
  }
  return out;
}

errs::Result<Stocked> ReorderShelf(const InventoryDeps& d, const httpx::Request& r,
                                   const InventoryCall& b) {
  errs::Error err;
  if (d.batches && d.reservations) {
    errs::Result<std::vector<StockRow>> rows = InventoryShelf(d, r, b, kStockSoonDays, {});
    if (rows) return Stocked{std::move(*rows), "lots"};
    err = rows.error();
  } else {
    err = InventoryMissingSeam(d);
  }
  // Only the code inventory.endpoint_missing opens the way to the catalogue. Other errors are
  // returned, so a temporary fault does not silently change where the figures come from.
  if (!apperr::HasCode(err, "inventory.endpoint_missing")) return errs::Fail(err);
  return CatalogueShelf(d, r, b, err);
}

struct Sales {
  inv::GramsByKey sold;
  std::map<std::string, std::string> names;
};

errs::Result<Sales> SoldInWindow(const InventoryDeps& d, const httpx::Request& r,
                                 const InventoryCall& b) {
  Sales out;
  const domain::analytics::DayKey today = domain::analytics::DayOf(b.now, b.location);
  // Starts at 1, so today's unfinished day is left out: on 15 March the first lookup is for 14
  // March, and the last one lies kSalesWindowDays before today.
  for (int back = 1; back <= kSalesWindowDays; ++back) {
    KV_ASSIGN_OR_RETURN(auto found, d.rollups->Lookup(r.context, b.tenant, today.AddDays(-back)));
    // A day without a rollup adds nothing and is no error, but it still counts towards the window,
    // whose length is passed on unchanged. A failed lookup, by contrast, ends the whole function.
    if (!found.first) continue;
    for (const domain::analytics::ProductLine& line : found.second.totals.products) {
      const inv::GramsConversion grams = inv::GramsFromFloat(line.grams);
      if (!grams.ok) continue;
      const std::string key = inv::ReservationKey(line.slug, line.name);
      out.sold[key] += grams.grams;
      // The loop runs backwards in time, so the first non-empty name, which is the one kept, is
      // also the most recent.
      std::string& name = out.names[key];
      if (name.empty()) name = line.name;
    }
  }
  return out;
}

// Rows for the products that sold but have no lot left, from the
// catalogue's stock figure.
void AddSoldOut(const InventoryDeps& d, const httpx::Request& r, const InventoryCall& b,
                const Sales& sales, std::vector<StockRow>& rows) {
  if (sales.sold.empty() || !d.catalogue) return;
  std::set<std::string> have;
  // Must use the same key as SoldInWindow; a different one on either side would add a second row
  // for a product that is already on the shelf.
  for (const StockRow& row : rows) have.insert(inv::ReservationKey(row.slug, row.name));
  std::set<std::string> missing;
  for (const auto& [key, grams] : sales.sold) {
    if (grams.value() > 0 && !have.contains(key)) missing.insert(key);
  }
  if (missing.empty()) return;
  errs::Result<std::shared_ptr<const inv::Catalog>> catalog =
      d.catalogue->Snapshot(r.context, b.tenant);
  // The extra rows are optional: if the snapshot fails or is empty, the shelf stays as it was and
  // the suggestions are made from the lots alone, without an error answer.
  if (!catalog || !*catalog) return;
  std::map<std::string, Grams> known;
  for (const inv::CatalogProduct& p : (*catalog)->Products()) {
    // When two products share a key, try_emplace keeps the first one's stock; the amounts are
    // neither added nor overwritten.
    if (p.stock_known) known.try_emplace(inv::ReservationKey(p.slug, p.name), p.stock_available);
  }
  for (const std::string& key : missing) {
    const auto stock = known.find(key);
    if (stock == known.end()) continue;
    const auto name = sales.names.find(key);
    // The key takes the place of the slug, and of the name too when the sales lines carried none.
    rows.push_back(
        CatalogueRow(key, name == sales.names.end() || name->second.empty() ? key : name->second,
                     stock->second));
  }
}

ReorderSuggestionView ViewOf(const ReorderSuggestion& s) {
  ReorderSuggestionView v{s.key,
                          s.name,
                          s.available_grams.Float64(),
                          s.sold_grams.Float64(),
                          std::nullopt,
                          s.suggested_grams.Float64()};
  if (s.coverage_bounded) v.coverage_days = s.coverage_days;
  return v;
}

}  // namespace

void HandleInventoryReorder(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<InventoryCall> b = BeginInventory(d, w, r);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const errs::Result<paging::Page> page = paging::Read(r.url.Query(), 50, 200);
  if (!page) {
    response::Error(w, page.error());
    return;
  }
  const errs::Result<paging::Sorting> sorting =
      paging::ReadSorting<ReorderSuggestion>(r.url.Query(), ReorderColumns());
  if (!sorting) {
    response::Error(w, sorting.error());
    return;
  }
  ReorderView view;
  // A source without sales history is a normal state, not a fault: the client gets 200 with an
  // empty page and salesHistory false, and neither the shelf nor the sales are read.
  if (!d.rollups->Supports()) {
    view.page = paging::Map(std::span<const ReorderSuggestion>(), *page,
                            [](const ReorderSuggestion& s) { return ViewOf(s); });
    response::JSON(w, 200, view);
    return;
  }
  errs::Result<Stocked> shelf = ReorderShelf(d, r, *b);
  if (!shelf) {
    response::Error(w, shelf.error());
    return;
  }
  errs::Result<Sales> sales = SoldInWindow(d, r, *b);
  if (!sales) {
    response::Error(w, sales.error());
    return;
  }
  // A product that sold out may have no lot and so no row. The catalogue shelf needs no such step,
  // since it already holds each product with a known stock, zero included.
  if (shelf->source == "lots") AddSoldOut(d, r, *b, *sales, shelf->rows);
  const std::vector<ReorderSuggestion> suggestions =
      inv::ReorderSuggestions(shelf->rows, sales->sold, kSalesWindowDays, kReorderHorizonDays);
  const std::vector<ReorderSuggestion> sorted =
      paging::Sort<ReorderSuggestion>(suggestions, *sorting, ReorderColumns());
  view.page = paging::Map(std::span<const ReorderSuggestion>(sorted), *page,
                          [](const ReorderSuggestion& s) { return ViewOf(s); });
  view.sales_history = true;
  view.source = shelf->source;
  response::JSON(w, 200, view);
}

namespace {

// ---- filling batches -----------------------------------------------------

struct FillingLotView {
  std::string batch_number;
  // The lot's own expiry text, kept beside expires_at, which LotViewOf fills only when the expiry
  // is known.
  std::string expiry;
  std::string expires_at;
  std::string expiry_state;
  double on_hand_grams = 0;

  static const jsonx::Fields<FillingLotView>& JsonFields() {
    static const jsonx::Fields<FillingLotView> fields{
        jsonx::Field<&FillingLotView::batch_number>("batchNumber"),
        jsonx::Field<&FillingLotView::expiry>("expiry", jsonx::kOmitEmpty),
        jsonx::Field<&FillingLotView::expires_at>("expiresAt", jsonx::kOmitEmpty),
        jsonx::Field<&FillingLotView::expiry_state>("expiryState"),
        jsonx::Field<&FillingLotView::on_hand_grams>("onHandGrams"),
    };
    return fields;
  }
};

// As constructed, this is the answer for an unresolved product: resolved false, matched_by "none",
// no lots. The handler sends it untouched when there is no catalogue or no unique match, so
// changing a default changes that answer.
struct FillingView {
  bool resolved = false;
  std::string matched_by = "none";
  std::string product_id;
  std::string product_name;
  std::optional<FillingLotView> proposal;
  std::vector<FillingLotView> batches;

  static const jsonx::Fields<FillingView>& JsonFields() {
    static const jsonx::Fields<FillingView> fields{
        jsonx::Field<&FillingView::resolved>("resolved"),
        jsonx::Field<&FillingView::matched_by>("matchedBy"),
        jsonx::Field<&FillingView::product_id>("productId", jsonx::kOmitEmpty),
        jsonx::Field<&FillingView::product_name>("productName", jsonx::kOmitEmpty),
        jsonx::Field<&FillingView::proposal>("proposal"),
        jsonx::Field<&FillingView::batches>("batches"),
    };
    return fields;
  }
};

// Judges the expiry with the same kStockSoonDays as the filter in the handler, so a lot that was
// kept there does not appear here as expired.
FillingLotView LotViewOf(const Batch& lot, const InventoryCall& b) {
  const inv::Expiry expiry = inv::ExpiryOf(lot.expiry, b.now, kStockSoonDays, b.location);
  FillingLotView v;
  v.batch_number = lot.charge;
  v.expiry = lot.expiry;
  if (expiry.Known()) v.expires_at = inv::DayText(expiry.at, b.location);
  v.expiry_state = std::string(inv::String(expiry.state));
  v.on_hand_grams = lot.Left().Float64();
  return v;
}

}  // namespace

void HandleInventoryFillingBatches(const InventoryDeps& d, httpx::ResponseWriter& w,
                                   httpx::Request& r) {
  const std::optional<InventoryCall> b = BeginInventory(d, w, r);
  if (!b) return;
  inv::CatalogueSource* catalogue = d.catalogue;
  inv::BatchSource* lots = d.batches;
  // One filling source serves as both catalogue and lot source and takes precedence over the two
  // separate ones, so the product id and the lots come from the same place.
  if (d.filling) {
    catalogue = d.filling;
    lots = d.filling;
  }
  // A poll the user did not start must not reach the partner; the local
  // source is kept for the request.
  std::shared_ptr<inv::FillingSource> local;
  // Any non-blank header value marks a background poll. Both pointers are replaced even when there
  // is no local source, so such a request ends in the error below instead of going on to the
  // partner.
  if (!textfold::TrimSpace(r.header.Get("X-Kalvento-Background")).empty()) {
    // The shared pointer owns the source while catalogue and lots are bare pointers to it, so it
    // has to live until the last call through them.
    if (d.filling) local = d.filling->LocalFilling();
    catalogue = local.get();
    lots = local.get();
  }
  if (!catalogue || !lots) {
    response::Error(w, InventoryMissingSeam(d));
    return;
  }
  const std::string pzn = InventoryQueryText(r, "pzn");
  const std::string name = InventoryQueryText(r, "name");
  if (pzn.empty() && name.empty()) {
    response::Error(w, InventoryMissingParameter("pzn"));
    return;
  }
  errs::Result<std::shared_ptr<const inv::Catalog>> catalog =
      catalogue->Snapshot(r.context, b->tenant);
  if (!catalog) {
    response::Error(w, catalog.error());
    return;
  }
  FillingView view;
  if (!*catalog) {
    response::JSON(w, 200, view);
    return;
  }
  const inv::CatalogLookup found = inv::ResolveFillingProduct(**catalog, pzn, name);
  // Several matches are treated like none: picking one could offer the bench the lots of a
  // different product.
  if (found.outcome != inv::MatchOutcome::kUnique) {
    response::JSON(w, 200, view);
    return;
  }
  errs::Result<std::vector<Batch>> batches =
      lots->Batches(r.context, b->tenant, inv::BatchQuery{found.product.id, {found.product.kind}});
  if (!batches) {
    response::Error(w, batches.error());
    return;
  }
  view.resolved = true;
  // The pzn is looked up once more by itself. A unique hit reports "pzn"; anything else means that
  // the name decided, even if a pzn was sent along.
  view.matched_by =
      !pzn.empty() && (*catalog)->ByPZN(pzn).outcome == inv::MatchOutcome::kUnique ? "pzn" : "name";
  view.product_id = found.product.id;
  view.product_name = found.product.name;
  std::vector<Batch> usable;
  for (Batch& lot : *batches) {
    // A usable lot has a known remainder above zero, a batch number that is not blank and an
    // expiry state other than expired. Lots that expire soon stay in, and LotViewOf reports their
    // state.
    if (!lot.stock_known || lot.Left().value() <= 0) continue;
    if (textfold::TrimSpace(lot.charge).empty()) continue;
    if (inv::ExpiryOf(lot.expiry, b->now, kStockSoonDays, b->location).state ==
        ExpiryState::kExpired) {
      continue;
    }
    usable.push_back(std::move(lot));
  }
  // FEFO means first expired, first out. Sorting has to come before the cut to kFillingLots, so
  // that the lots cut off are the later ones and not arbitrary ones.
  inv::SortBatchesFEFO(usable, b->location);
  for (std::size_t i = 0; i < usable.size() && i < kFillingLots; ++i) {
    view.batches.push_back(LotViewOf(usable[i], *b));
  }
  // Chosen from all usable lots, not only from the ones listed above; without a choice the
  // proposal stays empty.
  if (std::optional<Batch> lot = inv::FillingLot(usable, b->location)) {
    view.proposal = LotViewOf(*lot, *b);
  }
  response::JSON(w, 200, view);
}

namespace {

// The limit in force goes out with the page, so a client that sent no soonDays learns which one
// was used.
void JsonWrite(jsonx::Writer& w, const ExpiryView& v) {
  w.BeginObject();
  WriteInventoryPage(w, v.page);
  w.Key("soonDays");
  jsonx::Write(w, v.soon_days);
  w.EndObject();
}

// The two day counts are the constants behind the calculation and not members of the view, so they
// are sent even when there is no sales history.
void JsonWrite(jsonx::Writer& w, const ReorderView& v) {
  w.BeginObject();
  WriteInventoryPage(w, v.page);
  w.Key("windowDays");
  jsonx::Write(w, kSalesWindowDays);
  w.Key("reorderDays");
  jsonx::Write(w, kReorderHorizonDays);
  w.Key("salesHistory");
  jsonx::Write(w, v.sales_history);
  w.Key("source");
  jsonx::Write(w, v.source);
  w.EndObject();
}

}  // namespace

}  // namespace kalvento::httpapi::inventory
