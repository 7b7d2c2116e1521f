/*
 * Answers the HTTP routes for the stock list, one product's stock and the two stock writes,
 * renders the text of the expiry file, and binds the family's URL patterns to their handlers. A
 * request first passes BeginInventory, which yields the tenant, one instant and the time zone, or
 * answers the fault itself. The read handlers then check their sources, let InventoryShelf join
 * lots with reservations into rows, and turn those rows into JSON views. The write handlers decode
 * a body, convert its figures and hand the change to the write service. No state is kept here
 * between requests; the services arrive in InventoryDeps, which is copied into the route closures
 * at registration.
 */
#include "internal/httpapi/inventory/inventory_routes.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "agentkit/httpresponse/headers.h"
#include "internal/domain/inventory/catalog.h"
#include "internal/domain/inventory/expiry.h"
#include "internal/domain/inventory/quantity.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/inventory/inventory_shared.h"
#include "internal/httpapi/paging/paging.h"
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
}  // namespace

// On nullopt the fault has already been written, so a caller must return without touching the
// response again. The clock is read once here, so the rows of one answer are judged against the
// same instant even if midnight passes meanwhile.
std::optional<InventoryCall> BeginInventory(const InventoryDeps& d, httpx::ResponseWriter& w,
                                            const httpx::Request& r) {
  // The wiring comes before the session because d.now is called further down and the zone is
  // handed on as a bare pointer that later code uses for day texts.
  if (!d.now || d.location == nullptr) {
    response::Error(w, chain::Unavailable());
    return std::nullopt;
  }
  const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
  if (!session) {
    response::Error(w, chain::AuthRequired());
    return std::nullopt;
  }
  if (session->tenant.IsZero()) {
    response::Error(w, apperr::New("tenant.unknown"));
    return std::nullopt;
  }
  return InventoryCall{session->tenant, d.now(), d.location};
}

// The absence code tells the client why a source is missing: with inventory.endpoint_missing the
// answer is a 501, without a code it is the plain 503 internal.unavailable.
errs::Error InventoryMissingSeam(const InventoryDeps& d) {
  return d.absence ? apperr::New(*d.absence) : chain::Unavailable();
}

errs::Error InventoryMissingParameter(std::string_view name) {
  return apperr::Invalid("request.missing_parameter").WithParams(apperr::ParameterParam(name));
}

// A missing parameter and one made of blanks both come back as empty text, so callers treat
// "id=%20" like no id.
std::string InventoryQueryText(const httpx::Request& r, std::string_view name) {
  return std::string(textfold::TrimSpace(r.url.Query().Get(name)));
}

// The fallback is returned as given, without the range check, so a caller must pass one that suits
// it. Both bounds are inclusive.
errs::Result<int> InventoryIntQuery(const httpx::Request& r, std::string_view name, int fallback,
                                    int min, int max) {
  const std::string text = InventoryQueryText(r, name);
  if (text.empty()) return fallback;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  // The number must use up the whole text: "1.5" stops at the dot and is refused. The value is
  // parsed as 64 bits and compared with the int bounds first, so the cast below cannot change it.
  if (ec != std::errc() || at != end || value < min || value > max) {
    return errs::Fail(paging::InvalidParameter(name));
  }
  return static_cast<int>(value);
}

// Only the four spellings the stock screen sends; "TRUE" is refused.
errs::Result<bool> InventoryBoolQuery(const httpx::Request& r, std::string_view name,
                                      bool fallback) {
  const std::string text = InventoryQueryText(r, name);
  if (text.empty()) return fallback;
  if (text == "1" || text == "true") return true;
  if (text == "0" || text == "false") return false;
  return errs::Fail(paging::InvalidParameter(name));
}

// Blank is a flower; the stock routes take the German words in any case.
errs::Result<Kind> InventoryKindOf(std::string_view text) {
  if (textfold::TrimSpace(text).empty()) return Kind::kFlower;
  const inv::ParsedKind parsed = inv::ParseKind(text);
  // The fault names "kind" whether the text came from the query or from a JSON body, since the
  // callers use that name in both places.
  if (!parsed.ok) return errs::Fail(paging::InvalidParameter("kind"));
  return parsed.kind;
}

StockRowView StockRowViewOf(const StockRow& row, const date::time_zone* location) {
  StockRowView v;
  v.charge = row.charge;
  v.name = row.name;
  v.slug = row.slug;
  v.expiry = row.expiry;
  v.expiry_state = std::string(inv::String(row.expiry_state.state));
  // An expiry text such as "bald" gives no day, so expires_at and days_left stay unset and are
  // left out of the JSON, while the raw text still goes out in expiry.
  if (row.expiry_state.Known()) {
    v.expires_at = inv::DayText(row.expiry_state.at, location);
    v.days_left = row.expiry_state.days_left;
  }
  v.on_hand_grams = row.on_hand.Float64();
  v.reserved_grams = row.reserved.Float64();
  v.available_grams = row.available.Float64();
  // An unset value_ek means the value is unknown; writing 0 instead would claim that the lot is
  // worth nothing.
  if (row.value_known) v.value_ek = row.value_ek.Float64();
  return v;
}

// ---- shelf ---------------------------------------------------------------

errs::Result<std::vector<StockRow>> InventoryShelf(const InventoryDeps& d, const httpx::Request& r,
                                                   const InventoryCall& b, int soon_days,
                                                   const inv::BatchQuery& query) {
  // Both sources are dereferenced without a check, so a caller must have tested d.batches and
  // d.reservations. A failure of either one is returned at once and no partial shelf is built.
  KV_ASSIGN_OR_RETURN(std::vector<Batch> batches, d.batches->Batches(r.context, b.tenant, query));
  // Reservations are read for the whole tenant, whatever the query limits the lots to; BuildStock
  // matches them to the rows.
  KV_ASSIGN_OR_RETURN(inv::GramsByKey reserved, d.reservations->ReservedGrams(r.context, b.tenant));
  return inv::BuildStock(batches, reserved, b.now, soon_days, b.location);
}

namespace {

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

// One shape serves two routes. The pharmacy-wide answer leaves product_id and kind empty, and
// kOmitEmpty then drops both keys from the JSON.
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

// The totals are added up as Grams and Cents and turned into double once at the end, so rounding
// errors of floating point do not pile up over many rows.
StockView StockViewOf(const std::vector<StockRow>& rows, const date::time_zone* location) {
  StockView view;
  Grams on_hand, reserved, available, expired, soon;
  inv::Cents value;
  view.rows.reserve(rows.size());
  for (const StockRow& row : rows) {
    view.rows.push_back(StockRowViewOf(row, location));
    on_hand += row.on_hand;
    reserved += row.reserved;
    available += row.available;
    // Expired and soon count what is on hand, not what is available: an expired lot of 10 g that
    // is fully reserved still adds 10 g. A row with unknown expiry adds to neither sum.
    if (row.expiry_state.state == ExpiryState::kExpired) expired += row.on_hand;
    if (row.expiry_state.state == ExpiryState::kSoon) soon += row.on_hand;
    // Rows without a known value are skipped, so the total covers the valued rows alone: 50 and 20
    // EUR plus an unpriced lot give 70.
    if (row.value_known) value += row.value_ek;
  }
  view.summary = SummaryView{on_hand.Float64(), reserved.Float64(), available.Float64(),
                             expired.Float64(), soon.Float64(),     value.Float64()};
  return view;
}

void HandleShelf(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<InventoryCall> b = BeginInventory(d, w, r);
  if (!b) return;
  if (!d.batches || !d.reservations) {
    response::Error(w, InventoryMissingSeam(d));
    return;
  }
  // The empty query names no product and no kind.
  errs::Result<std::vector<StockRow>> rows = InventoryShelf(d, r, *b, kStockSoonDays, {});
  if (!rows) {
    response::Error(w, rows.error());
    return;
  }
  response::JSON(w, 200, StockViewOf(*rows, b->location));
}

void HandleProductStock(const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<InventoryCall> b = BeginInventory(d, w, r);
  if (!b) return;
  if (!d.batches || !d.reservations) {
    response::Error(w, InventoryMissingSeam(d));
    return;
  }
  // The id and then the kind are checked before the source is asked, so a bad request costs no
  // read of the lots.
  const std::string id = InventoryQueryText(r, "id");
  if (id.empty()) {
    response::Error(w, InventoryMissingParameter("id"));
    return;
  }
  const errs::Result<Kind> kind = InventoryKindOf(r.url.Query().Get("kind"));
  if (!kind) {
    response::Error(w, kind.error());
    return;
  }
  errs::Result<std::vector<StockRow>> rows =
      InventoryShelf(d, r, *b, kStockSoonDays, inv::BatchQuery{id, {*kind}});
  if (!rows) {
    response::Error(w, rows.error());
    return;
  }
  StockView view = StockViewOf(*rows, b->location);
  view.product_id = id;
  // This is the name of the parsed kind, not the caller's spelling, so a request without a kind
  // learns which one was used.
  view.kind = std::string(inv::String(*kind));
  response::JSON(w, 200, view);
}

// ---- writes --------------------------------------------------------------

struct AvailabilityRequest {
  std::string product_id;
  std::string kind;
  // 0 is neither of the accepted codes, so a body that leaves this at its default is refused.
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
  // Kept as a wide integer so that an odd number reaches the range check unchanged, before it
  // becomes an AdjustmentReason.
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
  const std::optional<InventoryCall> b = BeginInventory(d, w, r);
  if (!b) return;
  if (!d.writes) {
    response::Error(w, chain::Unavailable());
    return;
  }
  AvailabilityRequest request;
  // DecodeJSON is given the writer for its own fault answer, so the handler just returns; a second
  // answer here would follow the first.
  if (!response::DecodeJSON(w, r, request)) return;
  const errs::Result<Kind> kind = InventoryKindOf(request.kind);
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
  // This step refuses what cannot be converted, such as 1e308. A price of 0.004 passes here and is
  // turned down by the write service, while 0.005 becomes the smallest price, 1.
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
  const std::optional<InventoryCall> b = BeginInventory(d, w, r);
  if (!b) return;
  if (!d.writes) {
    response::Error(w, chain::Unavailable());
    return;
  }
  AdjustmentRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  const errs::Result<Kind> kind = InventoryKindOf(request.kind);
  if (!kind) {
    response::Error(w, kind.error());
    return;
  }
  // Grams become thousandths, so 2.25 turns into 2250, and 1e11 is refused as not convertible. A
  // quantity of -1 does convert; its sign is judged by the write service.
  const inv::GramsConversion quantity = inv::GramsFromFloat(request.quantity_grams);
  if (!quantity.ok) {
    response::Error(w, paging::InvalidParameter("quantityGrams"));
    return;
  }
  // The range test must stand before the cast: if the enum has a narrow underlying type, a large
  // number could otherwise shrink into a valid reason. ValidReason then refuses the gaps inside
  // the range, such as 5.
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

}  // namespace

std::string SpreadsheetCell(std::string_view text) {
  std::string cell;
  // The search skips blanks because " -x" is to be treated like "-x". Empty or blank text finds
  // nothing, and the npos test below keeps text[first] from being read then.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos &&
      std::string_view("=+-@").find(text[first]) != std::string_view::npos) {
    // The quote goes in front of the blanks, not in front of the formula character, so " -x"
    // becomes "' -x" and the text itself stays whole.
    cell = "'";
  }
  cell += text;
  // Quoting comes after the prefix so that the single quote lands inside the cell: "=a;b" gives
  // "'=a;b" wrapped in double quotes.
  if (cell.find_first_of("\";\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    // A double quote inside a quoted cell is written twice; a single one would end the cell early.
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
    // DecimalString writes a dot, which is swapped for a comma; a whole number such as 3 has none
    // and stays as it is.
    if (const std::size_t dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
    return text;
  };
  // The UTF-8 byte-order mark must be the first bytes of the file, so that spreadsheet programs
  // read umlauts correctly.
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
    // The figures skip SpreadsheetCell on purpose: a negative stock of -0,25 would gain a leading
    // quote there and turn into text.
    out += decimal(row.on_hand.value(), 3);
    out += ';';
    // An unknown value leaves the last cell empty, but the separator before it is already written,
    // so the row keeps its five columns.
    if (row.value_known) out += decimal(row.value_ek.value(), 2);
    out += "\r\n";
  }
  return out;
}

void RegisterInventory(chain::APIMux& mux, const InventoryDeps& deps) {
  using Handler = void (*)(const InventoryDeps&, httpx::ResponseWriter&, httpx::Request&);
  // The entries are plain function pointers, so a lambda in this table must not capture; the
  // products entry takes its deps as an argument like the others.
  const std::pair<const char*, Handler> routes[] = {
      {"GET /api/v1/inventory/stock", HandleShelf},
      {"GET /api/v1/inventory/products",
       [](const InventoryDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
         const std::optional<InventoryCall> b = BeginInventory(d, w, r);
         if (b) ServeProducts(d, w, r, b->tenant);
       }},
      {"GET /api/v1/inventory/products/stock", HandleProductStock},
      {"POST /api/v1/inventory/products/availability", HandleAvailability},
      {"POST /api/v1/inventory/products/stock-adjustment", HandleStockAdjustment},
      {"GET /api/v1/inventory/reorder", HandleInventoryReorder},
      {"GET /api/v1/inventory/expiry", HandleInventoryExpiry},
      {"GET /api/v1/inventory/expiry.csv", HandleInventoryExpiryDownload},
      {"GET /api/v1/filling/batches", HandleInventoryFillingBatches},
  };
  for (const auto& [pattern, handle] : routes) {
    // The closure owns a copy of deps. The shared services stay alive with the routes, but
    // catalogue, batches, filling, reservations and location are raw pointers that must outlive
    // the mux. A later change to the caller's deps does not reach routes registered before.
    mux.Handle(pattern,
               [deps, handle](httpx::ResponseWriter& w, httpx::Request& r) { handle(deps, w, r); });
  }
}

}  // namespace kalvento::httpapi::inventory
