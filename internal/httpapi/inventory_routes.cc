#include "internal/httpapi/inventory_routes.h"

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
#include "internal/httpapi/paging/paging.h"
#include "internal/httpapi/paging/sorting.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/route_faults.h"
#include "internal/httpapi/router.h"
#include "internal/httpapi/session.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi {
namespace {

namespace inv = domain::inventory;
using inv::Batch;
using inv::ExpiryState;
using inv::Grams;
using inv::Kind;
using inv::StockRow;

// The soon window of the stock screens and of the filling bench.
constexpr int kStockSoonDays = 60;
constexpr int kSalesWindowDays = 30;
constexpr int kReorderHorizonDays = 21;
// Lots the filling bench offers at most.
constexpr std::size_t kFillingLots = 10;

// What every handler works with once the start step passed.
struct Begun {
  tenant::ID tenant;
  clock::Instant now;
  const date::time_zone* location = nullptr;
};

std::optional<Begun> Begin(const InventoryDeps& d, httpx::ResponseWriter& w,
                           const httpx::Request& r) {
  if (!d.now || d.location == nullptr) {
    response::Error(w, Unavailable());
    return std::nullopt;
  }
  const std::optional<auth::Session> session = SessionFrom(r.context);
  if (!session) {
    response::Error(w, AuthRequired());
    return std::nullopt;
  }
  if (session->tenant.IsZero()) {
    response::Error(w, apperr::New("tenant.unknown"));
    return std::nullopt;
  }
  return Begun{session->tenant, d.now(), d.location};
}

errs::Error MissingSeam(const InventoryDeps& d) {
  return d.absence ? apperr::New(*d.absence) : Unavailable();
}

errs::Error MissingParameter(std::string_view name) {
  return apperr::Invalid("request.missing_parameter").WithParams(apperr::ParameterParam(name));
}

std::string FirstTrimmed(const httpx::Request& r, std::string_view name) {
  return std::string(textfold::TrimSpace(r.url.Query().Get(name)));
}

errs::Result<int> IntQuery(const httpx::Request& r, std::string_view name, int fallback, int min,
                           int max) {
  const std::string text = FirstTrimmed(r, name);
  if (text.empty()) return fallback;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end || value < min || value > max) {
    return errs::Fail(paging::InvalidParameter(name));
  }
  return static_cast<int>(value);
}

// Only the four spellings the stock screen sends; "TRUE" is refused.
errs::Result<bool> BoolQuery(const httpx::Request& r, std::string_view name, bool fallback) {
  const std::string text = FirstTrimmed(r, name);
  if (text.empty()) return fallback;
  if (text == "1" || text == "true") return true;
  if (text == "0" || text == "false") return false;
  return errs::Fail(paging::InvalidParameter(name));
}

// Blank is a flower; the stock routes take the German words in any case.
errs::Result<Kind> KindOf(std::string_view text) {
  if (textfold::TrimSpace(text).empty()) return Kind::kFlower;
  const inv::ParsedKind parsed = inv::ParseKind(text);
  if (!parsed.ok) return errs::Fail(paging::InvalidParameter("kind"));
  return parsed.kind;
}

// ---- views ---------------------------------------------------------------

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

StockRowView ViewOf(const StockRow& row, const date::time_zone* location) {
  StockRowView v;
  v.charge = row.charge;
  v.name = row.name;
  v.slug = row.slug;
  v.expiry = row.expiry;
  v.expiry_state = std::string(inv::String(row.expiry_state.state));
  if (row.expiry_state.Known()) {
    v.expires_at = inv::DayText(row.expiry_state.at, location);
    v.days_left = row.expiry_state.days_left;
  }
  v.on_hand_grams = row.on_hand.Float64();
  v.reserved_grams = row.reserved.Float64();
  v.available_grams = row.available.Float64();
  if (row.value_known) v.value_ek = row.value_ek.Float64();
  return v;
}

struct SummaryView {
  double on_hand_grams = 0;
  double reserved_grams = 0;
  double available_grams = 0;
  double expired_grams = 0;
  double expiring_soon_grams = 0;
  double stock_value_ek = 0;

  static const jsonx::Fields<SummaryView>& JsonFields() {
    static const jsonx::Fields<SummaryView> fields{
        jsonx::Field<&SummaryView::on_hand_grams>("onHandGrams"),
        jsonx::Field<&SummaryView::reserved_grams>("reservedGrams"),
        jsonx::Field<&SummaryView::available_grams>("availableGrams"),
        jsonx::Field<&SummaryView::expired_grams>("expiredGrams"),
        jsonx::Field<&SummaryView::expiring_soon_grams>("expiringSoonGrams"),
        jsonx::Field<&SummaryView::stock_value_ek>("stockValueEk"),
    };
    return fields;
  }
};

struct StockView {
  std::string product_id;
  std::string kind;
  std::vector<StockRowView> rows;
  SummaryView summary;

  static const jsonx::Fields<StockView>& JsonFields() {
    static const jsonx::Fields<StockView> fields{
        jsonx::Field<&StockView::product_id>("productId", jsonx::kOmitEmpty),
        jsonx::Field<&StockView::kind>("kind", jsonx::kOmitEmpty),
        jsonx::Field<&StockView::rows>("rows"),
        jsonx::Field<&StockView::summary>("summary"),
    };
    return fields;
  }
};

StockView StockViewOf(const std::vector<StockRow>& rows, const date::time_zone* location) {
  StockView view;
  Grams on_hand, reserved, available, expired, soon;
  inv::Cents value;
  view.rows.reserve(rows.size());
  for (const StockRow& row : rows) {
    view.rows.push_back(ViewOf(row, location));
    on_hand += row.on_hand;
    reserved += row.reserved;
    available += row.available;
    if (row.expiry_state.state == ExpiryState::kExpired) expired += row.on_hand;
    if (row.expiry_state.state == ExpiryState::kSoon) soon += row.on_hand;
    if (row.value_known) value += row.value_ek;
  }
  view.summary = SummaryView{on_hand.Float64(), reserved.Float64(), available.Float64(),
                             expired.Float64(), soon.Float64(),     value.Float64()};
  return view;
}

// ---- shelf ---------------------------------------------------------------

errs::Result<std::vector<StockRow>> Shelf(const InventoryDeps& d, const httpx::Request& r,
                                          const Begun& b, int soon_days,
                                          const inv::BatchQuery& query) {
  KV_ASSIGN_OR_RETURN(std::vector<Batch> batches, d.batches->Batches(r.context, b.tenant, query));
  KV_ASSIGN_OR_RETURN(inv::GramsByKey reserved, d.reservations->ReservedGrams(r.context, b.tenant));
  return inv::BuildStock(batches, reserved, b.now, soon_days, b.location);
}

void HandleShelf(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  if (!d.batches || !d.reservations) {
    response::Error(w, MissingSeam(d));
    return;
  }
  errs::Result<std::vector<StockRow>> rows = Shelf(d, r, *b, kStockSoonDays, {});
  if (!rows) {
    response::Error(w, rows.error());
    return;
  }
  response::JSON(w, 200, StockViewOf(*rows, b->location));
}

void HandleProductStock(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  if (!d.batches || !d.reservations) {
    response::Error(w, MissingSeam(d));
    return;
  }
  const std::string id = FirstTrimmed(r, "id");
  if (id.empty()) {
    response::Error(w, MissingParameter("id"));
    return;
  }
  const errs::Result<Kind> kind = KindOf(r.url.Query().Get("kind"));
  if (!kind) {
    response::Error(w, kind.error());
    return;
  }
  errs::Result<std::vector<StockRow>> rows =
      Shelf(d, r, *b, kStockSoonDays, inv::BatchQuery{id, {*kind}});
  if (!rows) {
    response::Error(w, rows.error());
    return;
  }
  StockView view = StockViewOf(*rows, b->location);
  view.product_id = id;
  view.kind = std::string(inv::String(*kind));
  response::JSON(w, 200, view);
}

// ---- writes --------------------------------------------------------------

struct AvailabilityRequest {
  std::string product_id;
  std::string kind;
  std::int64_t availability = 0;
  double price_per_gram = 0;

  static const jsonx::Fields<AvailabilityRequest>& JsonFields() {
    static const jsonx::Fields<AvailabilityRequest> fields{
        jsonx::Field<&AvailabilityRequest::product_id>("productId"),
        jsonx::Field<&AvailabilityRequest::kind>("kind"),
        jsonx::Field<&AvailabilityRequest::availability>("availability"),
        jsonx::Field<&AvailabilityRequest::price_per_gram>("pricePerGram"),
    };
    return fields;
  }
};

struct AdjustmentRequest {
  std::string product_id;
  std::string kind;
  std::string charge;
  double quantity_grams = 0;
  std::int64_t reason_id = 0;
  std::string note;

  static const jsonx::Fields<AdjustmentRequest>& JsonFields() {
    static const jsonx::Fields<AdjustmentRequest> fields{
        jsonx::Field<&AdjustmentRequest::product_id>("productId"),
        jsonx::Field<&AdjustmentRequest::kind>("kind"),
        jsonx::Field<&AdjustmentRequest::charge>("charge"),
        jsonx::Field<&AdjustmentRequest::quantity_grams>("quantityGrams"),
        jsonx::Field<&AdjustmentRequest::reason_id>("reasonId"),
        jsonx::Field<&AdjustmentRequest::note>("note"),
    };
    return fields;
  }
};

void HandleAvailability(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  if (!d.writes) {
    response::Error(w, Unavailable());
    return;
  }
  AvailabilityRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  const errs::Result<Kind> kind = KindOf(request.kind);
  if (!kind) {
    response::Error(w, kind.error());
    return;
  }
  // The partner's codes: 1 offered, 4 not offered.
  inv::Availability availability = inv::Availability::kNotGiven;
  if (request.availability == 1) {
    availability = inv::Availability::kAvailable;
  } else if (request.availability == 4) {
    availability = inv::Availability::kNotAvailable;
  } else {
    response::Error(w, paging::InvalidParameter("availability"));
    return;
  }
  const inv::PriceConversion price = inv::PricePerGramFromFloat(request.price_per_gram);
  if (!price.ok) {
    response::Error(w, paging::InvalidParameter("pricePerGram"));
    return;
  }
  const errs::Result<void> done = d.writes->SetAvailability(
      r.context, b->tenant,
      inv::AvailabilityChange{request.product_id, *kind, availability, price.price});
  if (!done) {
    response::Error(w, done.error());
    return;
  }
  response::NoContent(w);
}

void HandleStockAdjustment(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  if (!d.writes) {
    response::Error(w, Unavailable());
    return;
  }
  AdjustmentRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  const errs::Result<Kind> kind = KindOf(request.kind);
  if (!kind) {
    response::Error(w, kind.error());
    return;
  }
  const inv::GramsConversion quantity = inv::GramsFromFloat(request.quantity_grams);
  if (!quantity.ok) {
    response::Error(w, paging::InvalidParameter("quantityGrams"));
    return;
  }
  if (request.reason_id < 0 || request.reason_id > 100 ||
      !inv::ValidReason(static_cast<inv::AdjustmentReason>(request.reason_id))) {
    response::Error(w, paging::InvalidParameter("reasonId"));
    return;
  }
  const errs::Result<void> done = d.writes->AdjustStock(
      r.context, b->tenant,
      inv::StockAdjustment{request.product_id, *kind, request.charge, quantity.grams,
                           static_cast<inv::AdjustmentReason>(request.reason_id), request.note});
  if (!done) {
    response::Error(w, done.error());
    return;
  }
  response::NoContent(w);
}

// ---- expiry --------------------------------------------------------------

const std::vector<paging::Column<StockRow>>& StockColumns() {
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
  Begun begun;
  int soon_days = 0;
  std::vector<StockRow> rows;
};

// The rows of both expiry routes in expiry order; nullopt when answered.
std::optional<ExpiryRows> GatherExpiryRows(const InventoryDeps& d, httpx::ResponseWriter& w,
                                           const httpx::Request& r, bool expiring_default) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return std::nullopt;
  if (!d.batches || !d.reservations) {
    response::Error(w, MissingSeam(d));
    return std::nullopt;
  }
  const errs::Result<int> soon = IntQuery(r, "soonDays", kStockSoonDays, 0, 3650);
  if (!soon) {
    response::Error(w, soon.error());
    return std::nullopt;
  }
  const errs::Result<bool> expiring = BoolQuery(r, "expiringOnly", expiring_default);
  if (!expiring) {
    response::Error(w, expiring.error());
    return std::nullopt;
  }
  const errs::Result<bool> extracts = BoolQuery(r, "extracts", false);
  if (!extracts) {
    response::Error(w, extracts.error());
    return std::nullopt;
  }
  inv::BatchQuery query;
  if (!*extracts) query.kinds = {Kind::kFlower};
  errs::Result<std::vector<StockRow>> rows = Shelf(d, r, *b, *soon, query);
  if (!rows) {
    response::Error(w, rows.error());
    return std::nullopt;
  }
  std::stable_sort(rows->begin(), rows->end(), [](const StockRow& a, const StockRow& b) {
    const bool ak = a.expiry_state.Known();
    const bool bk = b.expiry_state.Known();
    if (ak != bk) return ak;
    return ak && a.expiry_state.at < b.expiry_state.at;
  });
  if (*expiring) {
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

void HandleExpiry(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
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
  ExpiryView view{paging::Map(std::span<const StockRow>(sorted), *page,
                              [location](const StockRow& row) { return ViewOf(row, location); }),
                  rows->soon_days};
  response::JSON(w, 200, view);
}

void HandleExpiryDownload(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  std::optional<ExpiryRows> rows = GatherExpiryRows(d, w, r, true);
  if (!rows) return;
  const std::string name =
      "expiry-" + domain::analytics::DayOf(rows->begun.now, rows->begun.location).String() + ".csv";
  const std::string body = ExpiryCSV(rows->rows, rows->begun.location);
  agentkit::httpresponse::APIHeaders(w);
  w.header().Set("Content-Type", "text/csv; charset=utf-8");
  w.header().Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
  w.WriteHeader(200);
  errs::Discard(w.Write(body));  // The client may be gone; nothing is left to tell it.
}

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

struct Stocked {
  std::vector<StockRow> rows;
  std::string source;
};

errs::Result<Stocked> CatalogueShelf(const InventoryDeps& d, const httpx::Request& r,
                                     const Begun& b, const errs::Error& why) {
  if (!d.catalogue) return errs::Fail(why);
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const inv::Catalog> catalog,
                      d.catalogue->Snapshot(r.context, b.tenant));
  Stocked out{{}, "catalogue"};
  if (!catalog) return out;
  for (const inv::CatalogProduct& p : catalog->Products()) {
    if (p.stock_known) out.rows.push_back(CatalogueRow(p.slug, p.name, p.stock_available));
  }
  return out;
}

errs::Result<Stocked> ReorderShelf(const InventoryDeps& d, const httpx::Request& r,
                                   const Begun& b) {
  errs::Error err;
  if (d.batches && d.reservations) {
    errs::Result<std::vector<StockRow>> rows = Shelf(d, r, b, kStockSoonDays, {});
    if (rows) return Stocked{std::move(*rows), "lots"};
    err = rows.error();
  } else {
    err = MissingSeam(d);
  }
  if (!apperr::HasCode(err, "inventory.endpoint_missing")) return errs::Fail(err);
  return CatalogueShelf(d, r, b, err);
}

struct Sales {
  inv::GramsByKey sold;
  std::map<std::string, std::string> names;
};

errs::Result<Sales> SoldInWindow(const InventoryDeps& d, const httpx::Request& r, const Begun& b) {
  Sales out;
  const domain::analytics::DayKey today = domain::analytics::DayOf(b.now, b.location);
  for (int back = 1; back <= kSalesWindowDays; ++back) {
    KV_ASSIGN_OR_RETURN(auto found, d.rollups->Lookup(r.context, b.tenant, today.AddDays(-back)));
    if (!found.first) continue;
    for (const domain::analytics::ProductLine& line : found.second.totals.products) {
      const inv::GramsConversion grams = inv::GramsFromFloat(line.grams);
      if (!grams.ok) continue;
      const std::string key = inv::ReservationKey(line.slug, line.name);
      out.sold[key] += grams.grams;
      std::string& name = out.names[key];
      if (name.empty()) name = line.name;
    }
  }
  return out;
}

// Rows for the products that sold but have no lot left, from the
// catalogue's stock figure.
void AddSoldOut(const InventoryDeps& d, const httpx::Request& r, const Begun& b, const Sales& sales,
                std::vector<StockRow>& rows) {
  if (sales.sold.empty() || !d.catalogue) return;
  std::set<std::string> have;
  for (const StockRow& row : rows) have.insert(inv::ReservationKey(row.slug, row.name));
  std::set<std::string> missing;
  for (const auto& [key, grams] : sales.sold) {
    if (grams.value() > 0 && !have.contains(key)) missing.insert(key);
  }
  if (missing.empty()) return;
  errs::Result<std::shared_ptr<const inv::Catalog>> catalog =
      d.catalogue->Snapshot(r.context, b.tenant);
  if (!catalog || !*catalog) return;
  std::map<std::string, Grams> known;
  for (const inv::CatalogProduct& p : (*catalog)->Products()) {
    if (p.stock_known) known.try_emplace(inv::ReservationKey(p.slug, p.name), p.stock_available);
  }
  for (const std::string& key : missing) {
    const auto stock = known.find(key);
    if (stock == known.end()) continue;
    const auto name = sales.names.find(key);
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

void HandleReorder(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  if (!d.rollups) {
    response::Error(w, Unavailable());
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

// ---- filling batches -----------------------------------------------------

struct FillingLotView {
  std::string batch_number;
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

FillingLotView LotViewOf(const Batch& lot, const Begun& b) {
  const inv::Expiry expiry = inv::ExpiryOf(lot.expiry, b.now, kStockSoonDays, b.location);
  FillingLotView v;
  v.batch_number = lot.charge;
  v.expiry = lot.expiry;
  if (expiry.Known()) v.expires_at = inv::DayText(expiry.at, b.location);
  v.expiry_state = std::string(inv::String(expiry.state));
  v.on_hand_grams = lot.Left().Float64();
  return v;
}

void HandleFillingBatches(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<Begun> b = Begin(d, w, r);
  if (!b) return;
  std::shared_ptr<inv::CatalogueSource> catalogue = d.catalogue;
  std::shared_ptr<inv::BatchSource> lots = d.batches;
  if (d.filling) {
    catalogue = d.filling;
    lots = d.filling;
  }
  // A poll the user did not start must not reach the partner.
  if (!textfold::TrimSpace(r.header.Get("X-Kalvento-Background")).empty()) {
    std::shared_ptr<inv::FillingSource> local = d.filling ? d.filling->LocalFilling() : nullptr;
    catalogue = local;
    lots = local;
  }
  if (!catalogue || !lots) {
    response::Error(w, MissingSeam(d));
    return;
  }
  const std::string pzn = FirstTrimmed(r, "pzn");
  const std::string name = FirstTrimmed(r, "name");
  if (pzn.empty() && name.empty()) {
    response::Error(w, MissingParameter("pzn"));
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
  view.matched_by =
      !pzn.empty() && (*catalog)->ByPZN(pzn).outcome == inv::MatchOutcome::kUnique ? "pzn" : "name";
  view.product_id = found.product.id;
  view.product_name = found.product.name;
  std::vector<Batch> usable;
  for (Batch& lot : *batches) {
    if (!lot.stock_known || lot.Left().value() <= 0) continue;
    if (textfold::TrimSpace(lot.charge).empty()) continue;
    if (inv::ExpiryOf(lot.expiry, b->now, kStockSoonDays, b->location).state ==
        ExpiryState::kExpired) {
      continue;
    }
    usable.push_back(std::move(lot));
  }
  inv::SortBatchesFEFO(usable, b->location);
  for (std::size_t i = 0; i < usable.size() && i < kFillingLots; ++i) {
    view.batches.push_back(LotViewOf(usable[i], *b));
  }
  if (std::optional<Batch> lot = inv::FillingLot(usable, b->location)) {
    view.proposal = LotViewOf(*lot, *b);
  }
  response::JSON(w, 200, view);
}

// ---- page encodings ------------------------------------------------------

// The page members first, then the list's own.
void WritePage(jsonx::Writer& w, const auto& page) {
  w.Key("items");
  jsonx::Write(w, page.items);
  w.Key("page");
  jsonx::Write(w, page.page);
  w.Key("size");
  jsonx::Write(w, page.size);
  w.Key("total");
  jsonx::Write(w, page.total);
}

void JsonWrite(jsonx::Writer& w, const ExpiryView& v) {
  w.BeginObject();
  WritePage(w, v.page);
  w.Key("soonDays");
  jsonx::Write(w, v.soon_days);
  w.EndObject();
}

void JsonWrite(jsonx::Writer& w, const ReorderView& v) {
  w.BeginObject();
  WritePage(w, v.page);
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

// ---- catalogue -----------------------------------------------------------

using inv::CatalogProduct;

struct ProductView {
  std::string id;
  std::string name;
  std::string slug;
  std::string pzn;
  std::string kind;
  std::string genetics;
  std::string thc;
  std::string cbd;
  std::string producer;
  std::string strain;
  bool irradiated = false;
  bool online = false;
  int availability_code = 0;
  std::string order_status;
  std::optional<double> stock_grams;
  std::optional<double> stock_total_grams;
  std::optional<double> available_grams;
  std::optional<double> ek_price_per_gram;
  std::optional<double> vk_price_per_gram;
  std::optional<double> margin_per_gram;
  std::optional<double> margin_percent;

  static const jsonx::Fields<ProductView>& JsonFields() {
    using P = ProductView;
    static const jsonx::Fields<P> fields{
        jsonx::Field<&P::id>("id"),
        jsonx::Field<&P::name>("name"),
        jsonx::Field<&P::slug>("slug", jsonx::kOmitEmpty),
        jsonx::Field<&P::pzn>("pzn", jsonx::kOmitEmpty),
        jsonx::Field<&P::kind>("kind"),
        jsonx::Field<&P::genetics>("genetics", jsonx::kOmitEmpty),
        jsonx::Field<&P::thc>("thc", jsonx::kOmitEmpty),
        jsonx::Field<&P::cbd>("cbd", jsonx::kOmitEmpty),
        jsonx::Field<&P::producer>("producer", jsonx::kOmitEmpty),
        jsonx::Field<&P::strain>("strain", jsonx::kOmitEmpty),
        jsonx::Field<&P::irradiated>("irradiated"),
        jsonx::Field<&P::online>("online"),
        jsonx::Field<&P::availability_code>("availabilityCode", jsonx::kOmitEmpty),
        jsonx::Field<&P::order_status>("orderStatus", jsonx::kOmitEmpty),
        jsonx::Field<&P::stock_grams>("stockGrams", jsonx::kOmitEmpty),
        jsonx::Field<&P::stock_total_grams>("stockTotalGrams", jsonx::kOmitEmpty),
        jsonx::Field<&P::available_grams>("availableGrams", jsonx::kOmitEmpty),
        jsonx::Field<&P::ek_price_per_gram>("ekPricePerGram", jsonx::kOmitEmpty),
        jsonx::Field<&P::vk_price_per_gram>("vkPricePerGram", jsonx::kOmitEmpty),
        jsonx::Field<&P::margin_per_gram>("marginPerGram", jsonx::kOmitEmpty),
        jsonx::Field<&P::margin_percent>("marginPercent", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// (selling - purchase) / selling x 100, when both prices are positive.
std::optional<double> MarginPercent(const CatalogProduct& p) {
  const std::int64_t vk = p.vk_price_per_gram.value();
  const std::int64_t ek = p.ek_price_per_gram.value();
  if (vk < 1 || ek < 1) return std::nullopt;
  return static_cast<double>(vk - ek) / static_cast<double>(vk) * 100;
}

ProductView ProductViewOf(const CatalogProduct& p) {
  ProductView v;
  v.id = p.id;
  v.name = p.name;
  v.slug = p.slug;
  v.pzn = p.pzn;
  v.kind = std::string(inv::String(p.kind));
  v.genetics = p.genetics;
  v.thc = p.thc;
  v.cbd = p.cbd;
  v.producer = p.producer;
  v.strain = p.strain;
  v.irradiated = p.irradiated;
  v.online = p.online;
  v.availability_code = p.availability_code;
  v.order_status = p.order_status;
  if (p.stock_known) v.stock_grams = p.stock_available.Float64();
  if (p.stock_on_hand_known) v.stock_total_grams = p.stock_on_hand.Float64();
  if (p.stock_free_known) v.available_grams = p.stock_free.Float64();
  if (p.ek_price_per_gram.value() > 0) v.ek_price_per_gram = p.ek_price_per_gram.Float64();
  if (p.vk_price_per_gram.value() > 0) v.vk_price_per_gram = p.vk_price_per_gram.Float64();
  if (const std::optional<double> percent = MarginPercent(p)) {
    v.margin_per_gram = (p.vk_price_per_gram - p.ek_price_per_gram).Float64();
    v.margin_percent = percent;
  }
  return v;
}

const std::vector<paging::Column<CatalogProduct>>& ProductColumns() {
  using P = CatalogProduct;
  auto folded = [](std::string P::*member) {
    return [member](const P& a, const P& b) {
      return paging::Fold(a.*member) < paging::Fold(b.*member);
    };
  };
  auto margin = [](const P& p) {
    return MarginPercent(p) ? (p.vk_price_per_gram - p.ek_price_per_gram).value() : 0;
  };
  auto no_margin = [](const P& p) { return !MarginPercent(p).has_value(); };
  auto stock_unknown = [](const P& p) { return !p.stock_known; };
  auto by_stock = [](const P& a, const P& b) { return a.stock_available < b.stock_available; };
  static const auto* columns = new std::vector<paging::Column<P>>{
      {"name", folded(&P::name), nullptr},
      {"pzn", [](const P& a, const P& b) { return a.pzn < b.pzn; }, nullptr},
      {"thcCbd",
       [](const P& a, const P& b) {
         return paging::Fold(a.thc + "/" + a.cbd) < paging::Fold(b.thc + "/" + b.cbd);
       },
       nullptr},
      {"orderStatus", folded(&P::order_status), nullptr},
      {"producer", folded(&P::producer), nullptr},
      {"kind", [](const P& a, const P& b) { return inv::String(a.kind) < inv::String(b.kind); },
       nullptr},
      {"stock", by_stock, stock_unknown},
      {"stockTotal",
       [](const P& a, const P& b) {
         return (a.stock_on_hand_known ? a.stock_on_hand : Grams()) <
                (b.stock_on_hand_known ? b.stock_on_hand : Grams());
       },
       [](const P& p) { return !p.stock_on_hand_known; }},
      {"available",
       [](const P& a, const P& b) {
         return (a.stock_free_known ? a.stock_free : Grams()) <
                (b.stock_free_known ? b.stock_free : Grams());
       },
       [](const P& p) { return !p.stock_free_known; }},
      {"status", by_stock, stock_unknown},
      {"price", [](const P& a, const P& b) { return a.vk_price_per_gram < b.vk_price_per_gram; },
       [](const P& p) { return p.vk_price_per_gram.value() <= 0; }},
      {"ekPrice", [](const P& a, const P& b) { return a.ek_price_per_gram < b.ek_price_per_gram; },
       [](const P& p) { return p.ek_price_per_gram.value() <= 0; }},
      {"online", [](const P& a, const P& b) { return !a.online && b.online; }, nullptr},
      {"margin", [margin](const P& a, const P& b) { return margin(a) < margin(b); }, no_margin},
      {"marginPercent",
       [](const P& a, const P& b) {
         return MarginPercent(a).value_or(0) < MarginPercent(b).value_or(0);
       },
       no_margin},
      {"shopStatus",
       [](const P& a, const P& b) { return a.availability_code < b.availability_code; }, nullptr},
  };
  return *columns;
}

struct Bounds {
  std::optional<double> min;
  std::optional<double> max;
  bool Given() const { return min || max; }
  bool Holds(double v) const { return (!min || v >= *min) && (!max || v <= *max); }
};

struct CatalogueFilters {
  std::string kind, producer, genetics, thc, cbd, status, shop, exact_status;
  bool missing_status = false;
  Bounds stock, available, cost, price;
};

// The usual boolean spellings of the catalogue filters.
std::optional<bool> LooseBool(std::string_view text) {
  static const std::set<std::string_view> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string_view> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  if (kTrue.contains(text)) return true;
  if (kFalse.contains(text)) return false;
  return std::nullopt;
}

// A non-negative number of grams or euros; "," counts as the decimal point.
errs::Result<std::optional<double>> BoundOf(const httpx::Request& r, std::string_view name) {
  std::string text = FirstTrimmed(r, name);
  if (text.empty()) return std::optional<double>();
  std::replace(text.begin(), text.end(), ',', '.');
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double value = 0;
  const char* end = digits.data() + digits.size();
  const auto [at, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || at != end || !std::isfinite(value) || value < 0) {
    return errs::Fail(paging::InvalidParameter(name));
  }
  return std::optional<double>(value);
}

errs::Result<CatalogueFilters> ReadCatalogueFilters(const httpx::Request& r) {
  CatalogueFilters f;
  const auto lowered = [&](std::string_view name) {
    return textfold::Lower(FirstTrimmed(r, name));
  };
  f.thc = lowered("thc");
  f.cbd = lowered("cbd");
  f.status = lowered("orderStatus");
  f.shop = r.url.Query().Get("shopStatus");
  f.exact_status = FirstTrimmed(r, "orderStatusExact");
  f.kind = FirstTrimmed(r, "kind");
  f.producer = FirstTrimmed(r, "producer");
  f.genetics = FirstTrimmed(r, "genetics");
  if (!f.kind.empty() && f.kind != "flower" && f.kind != "extract") {
    return errs::Fail(paging::InvalidParameter("kind"));
  }
  if (const std::string missing = r.url.Query().Get("orderStatusMissing"); !missing.empty()) {
    const std::optional<bool> value = LooseBool(missing);
    if (!value) return errs::Fail(paging::InvalidParameter("orderStatusMissing"));
    f.missing_status = *value;
  }
  if (!f.shop.empty() && (f.shop.size() != 1 || f.shop[0] < '0' || f.shop[0] > '4')) {
    return errs::Fail(paging::InvalidParameter("shopStatus"));
  }
  const std::pair<Bounds*, std::pair<std::string_view, std::string_view>> pairs[] = {
      {&f.stock, {"stockTotalMin", "stockTotalMax"}},
      {&f.available, {"availableMin", "availableMax"}},
      {&f.cost, {"ekPriceMin", "ekPriceMax"}},
      {&f.price, {"priceMin", "priceMax"}},
  };
  for (const auto& [bounds, names] : pairs) {
    KV_ASSIGN_OR_RETURN(bounds->min, BoundOf(r, names.first));
    KV_ASSIGN_OR_RETURN(bounds->max, BoundOf(r, names.second));
    if (bounds->min && bounds->max && *bounds->min > *bounds->max) {
      return errs::Fail(paging::InvalidParameter(names.second));
    }
  }
  return f;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return textfold::Lower(a) == textfold::Lower(b);
}

bool Passes(const CatalogProduct& p, const CatalogueFilters& f) {
  if (!f.kind.empty() && inv::String(p.kind) != f.kind) return false;
  if (!f.producer.empty() && !EqualFold(textfold::TrimSpace(p.producer), f.producer)) return false;
  if (!f.genetics.empty() && !EqualFold(textfold::TrimSpace(p.genetics), f.genetics)) return false;
  const auto contains = [](std::string_view text, const std::string& part) {
    return part.empty() || textfold::Lower(text).find(part) != std::string::npos;
  };
  if (!contains(p.thc, f.thc) || !contains(p.cbd, f.cbd) || !contains(p.order_status, f.status)) {
    return false;
  }
  const std::string_view status = textfold::TrimSpace(p.order_status);
  if (!f.exact_status.empty() && !EqualFold(status, f.exact_status)) return false;
  if (f.missing_status && !status.empty()) return false;
  if (!f.shop.empty()) {
    const int code = p.availability_code >= 1 && p.availability_code <= 4 ? p.availability_code
                     : p.online                                           ? 1
                                                                          : 0;
    if (std::to_string(code) != f.shop) return false;
  }
  const auto in_range = [](const Bounds& bounds, bool known, Grams grams) {
    if (!known) return !bounds.Given();
    return bounds.Holds(grams.Float64());
  };
  if (!in_range(f.stock, p.stock_on_hand_known, p.stock_on_hand)) return false;
  if (!in_range(f.available, p.stock_free_known, p.stock_free)) return false;
  const auto priced = [](const Bounds& bounds, inv::PricePerGram price) {
    if (!bounds.Given()) return true;
    return price.value() > 0 && bounds.Holds(price.Float64());
  };
  return priced(f.cost, p.ek_price_per_gram) && priced(f.price, p.vk_price_per_gram);
}

// The filter menu's values: trimmed, blanks dropped, one entry per spelling
// that differs only in case (the bytewise smallest), ordered case-blind.
std::vector<std::string> CatalogueValues(const std::vector<CatalogProduct>& products,
                                         std::string CatalogProduct::*member) {
  std::map<std::string, std::string> by_lower;
  for (const CatalogProduct& p : products) {
    const std::string value(textfold::TrimSpace(p.*member));
    if (value.empty()) continue;
    const auto [it, added] = by_lower.try_emplace(textfold::Lower(value), value);
    if (!added && value < it->second) it->second = value;
  }
  std::vector<std::string> out;
  out.reserve(by_lower.size());
  for (auto& [lower, value] : by_lower) out.push_back(std::move(value));
  return out;
}

struct CatalogueSummaryView {
  std::int64_t online = 0;
  double stock_total_grams = 0;
  std::int64_t stock_total_unknown = 0;
  double stock_grams = 0;
  std::int64_t stock_unknown = 0;

  static const jsonx::Fields<CatalogueSummaryView>& JsonFields() {
    using S = CatalogueSummaryView;
    static const jsonx::Fields<S> fields{
        jsonx::Field<&S::online>("online"),
        jsonx::Field<&S::stock_total_grams>("stockTotalGrams"),
        jsonx::Field<&S::stock_total_unknown>("stockTotalUnknown"),
        jsonx::Field<&S::stock_grams>("stockGrams"),
        jsonx::Field<&S::stock_unknown>("stockUnknown"),
    };
    return fields;
  }
};

struct SupplementView {
  std::string state;
  std::optional<response::Instant> fetched_at;
  std::int64_t matched = 0;
  std::int64_t missing = 0;
  std::int64_t ambiguous = 0;

  static const jsonx::Fields<SupplementView>& JsonFields() {
    using S = SupplementView;
    static const jsonx::Fields<S> fields{
        jsonx::Field<&S::state>("state"),
        jsonx::Field<&S::fetched_at>("fetchedAt", jsonx::kOmitEmpty),
        jsonx::Field<&S::matched>("matched"),
        jsonx::Field<&S::missing>("missing"),
        jsonx::Field<&S::ambiguous>("ambiguous"),
    };
    return fields;
  }
};

struct CatalogueView {
  paging::PageOf<ProductView> page;
  CatalogueSummaryView summary;
  std::vector<std::string> order_statuses;
  std::vector<std::string> producers;
  std::vector<std::string> genetics;
  std::optional<SupplementView> supplement;
};

void JsonWrite(jsonx::Writer& w, const CatalogueView& v) {
  w.BeginObject();
  WritePage(w, v.page);
  w.Key("summary");
  jsonx::Write(w, v.summary);
  w.Key("orderStatuses");
  jsonx::Write(w, v.order_statuses);
  w.Key("producers");
  jsonx::Write(w, v.producers);
  w.Key("genetics");
  jsonx::Write(w, v.genetics);
  if (v.supplement) {
    w.Key("supplement");
    jsonx::Write(w, *v.supplement);
  }
  w.EndObject();
}

}  // namespace

std::string SpreadsheetCell(std::string_view text) {
  std::string cell;
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos &&
      std::string_view("=+-@").find(text[first]) != std::string_view::npos) {
    cell = "'";
  }
  cell += text;
  if (cell.find_first_of("\";\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string ExpiryCSV(std::span<const StockRow> rows, const date::time_zone* location) {
  // The decimal comma of German spreadsheets; numbers are never formulas.
  auto decimal = [](std::int64_t value, int places) {
    std::string text = inv::DecimalString(value, places);
    if (const std::size_t dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
    return text;
  };
  std::string out = "\xEF\xBB\xBF";
  out += "Name;Chargennummer;Verfall;Menge (g);Warenwert (EUR)\r\n";
  for (const StockRow& row : rows) {
    out += SpreadsheetCell(row.name);
    out += ';';
    out += SpreadsheetCell(row.charge);
    out += ';';
    out += SpreadsheetCell(row.expiry_state.Known() ? inv::DayText(row.expiry_state.at, location)
                                                    : std::string());
    out += ';';
    out += decimal(row.on_hand.value(), 3);
    out += ';';
    if (row.value_known) out += decimal(row.value_ek.value(), 2);
    out += "\r\n";
  }
  return out;
}

void ServeProducts(const InventoryDeps& deps, httpx::ResponseWriter& w, const httpx::Request& r,
                   const tenant::ID& tenant) {
  if (!deps.catalogue) {
    response::Error(w, MissingSeam(deps));
    return;
  }
  const errs::Result<paging::Page> page = paging::Read(r.url.Query(), 50, 2000);
  if (!page) {
    response::Error(w, page.error());
    return;
  }
  const errs::Result<paging::Sorting> sorting =
      paging::ReadSorting<CatalogProduct>(r.url.Query(), ProductColumns());
  if (!sorting) {
    response::Error(w, sorting.error());
    return;
  }
  const errs::Result<bool> online_only = BoolQuery(r, "onlineOnly", false);
  if (!online_only) {
    response::Error(w, online_only.error());
    return;
  }
  const errs::Result<CatalogueFilters> filters = ReadCatalogueFilters(r);
  if (!filters) {
    response::Error(w, filters.error());
    return;
  }
  errs::Result<std::shared_ptr<const inv::Catalog>> catalog =
      deps.catalogue->Snapshot(r.context, tenant);
  if (!catalog) {
    response::Error(w, catalog.error());
    return;
  }
  std::vector<CatalogProduct> all;
  if (*catalog) all = (*catalog)->Products();
  const std::string text = textfold::Lower(textfold::TrimSpace(r.url.Query().Get("query")));
  std::vector<CatalogProduct> selected;
  CatalogueView view;
  Grams on_hand, available;
  for (const CatalogProduct& p : all) {
    if (*online_only && !p.online) continue;
    if (!text.empty() && textfold::Lower(p.name).find(text) == std::string::npos &&
        textfold::Lower(p.producer).find(text) == std::string::npos &&
        textfold::Lower(p.pzn).find(text) == std::string::npos) {
      continue;
    }
    if (!Passes(p, *filters)) continue;
    if (p.online) ++view.summary.online;
    if (p.stock_on_hand_known) {
      on_hand += p.stock_on_hand;
    } else {
      ++view.summary.stock_total_unknown;
    }
    if (p.stock_known) {
      available += p.stock_available;
    } else {
      ++view.summary.stock_unknown;
    }
    selected.push_back(p);
  }
  view.summary.stock_total_grams = on_hand.Float64();
  view.summary.stock_grams = available.Float64();
  const std::vector<CatalogProduct> sorted =
      paging::Sort<CatalogProduct>(selected, *sorting, ProductColumns());
  view.page = paging::Map(std::span<const CatalogProduct>(sorted), *page, ProductViewOf);
  view.order_statuses = CatalogueValues(all, &CatalogProduct::order_status);
  view.producers = CatalogueValues(all, &CatalogProduct::producer);
  view.genetics = CatalogueValues(all, &CatalogProduct::genetics);
  if (*catalog && (*catalog)->supplement()) {
    const inv::CatalogueSupplement& s = *(*catalog)->supplement();
    view.supplement = SupplementView{s.state, std::nullopt, s.matched, s.missing, s.ambiguous};
    if (s.fetched_at != clock::Instant())
      view.supplement->fetched_at = response::Instant(s.fetched_at);
  }
  response::JSON(w, 200, view);
}

void RegisterInventory(APIMux& mux, const InventoryDeps& deps) {
  using Handler = void (*)(const InventoryDeps&, httpx::ResponseWriter&, httpx::Request&);
  const std::pair<const char*, Handler> routes[] = {
      {"GET /api/v1/inventory/stock", HandleShelf},
      {"GET /api/v1/inventory/products",
       [](const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
         const std::optional<Begun> b = Begin(d, w, r);
         if (b) ServeProducts(d, w, r, b->tenant);
       }},
      {"GET /api/v1/inventory/products/stock", HandleProductStock},
      {"POST /api/v1/inventory/products/availability", HandleAvailability},
      {"POST /api/v1/inventory/products/stock-adjustment", HandleStockAdjustment},
      {"GET /api/v1/inventory/reorder", HandleReorder},
      {"GET /api/v1/inventory/expiry", HandleExpiry},
      {"GET /api/v1/inventory/expiry.csv", HandleExpiryDownload},
      {"GET /api/v1/filling/batches", HandleFillingBatches},
  };
  for (const auto& [pattern, handle] : routes) {
    mux.Handle(pattern,
               [deps, handle](httpx::ResponseWriter& w, httpx::Request& r) { handle(deps, w, r); });
  }
}

}  // namespace kalvento::httpapi
