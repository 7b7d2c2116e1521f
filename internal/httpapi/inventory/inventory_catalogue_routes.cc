// The product catalogue of the stock screen: the products with their
// stock and margins, filtered, sorted and paged.

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "agentkit/httpresponse/headers.h"
#include "internal/domain/inventory/catalog.h"
#include "internal/domain/inventory/expiry.h"
#include "internal/domain/inventory/quantity.h"
#include "internal/httpapi/inventory/inventory_shared.h"
#include "internal/httpapi/paging/paging.h"
#include "internal/httpapi/paging/sorting.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::inventory {

namespace {

namespace inv = domain::inventory;
using inv::Grams;

// ---- catalogue -----------------------------------------------------------

using inv::CatalogProduct;

// One product row of the answer. The optional figures stay nullopt when the catalogue has no
// usable value, so a stock known to be zero stays distinct from an unknown one, and a missing
// price is not shown as a price of zero.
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
  // Both prices must be at least 1 in their integer unit, which also keeps the division below away
  // from zero. ProductViewOf and the margin columns read nullopt as "no margin".
  if (vk < 1 || ek < 1) return std::nullopt;
  // Both operands become doubles first, as integer division would drop the fraction: 1000 and 600
  // give 400 / 1000 x 100 = 40. Buying above the selling price gives a negative result, 500 and
  // 600 giving -20.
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
  // Each stock figure has its own known flag; the figure behind an unset flag must not pass for a
  // real amount, so its optional is left empty.
  if (p.stock_known) v.stock_grams = p.stock_available.Float64();
  if (p.stock_on_hand_known) v.stock_total_grams = p.stock_on_hand.Float64();
  if (p.stock_free_known) v.available_grams = p.stock_free.Float64();
  // A price of zero or less counts as no price, the same rule that the price and ekPrice columns
  // and the price filters in Passes use.
  if (p.ek_price_per_gram.value() > 0) v.ek_price_per_gram = p.ek_price_per_gram.Float64();
  if (p.vk_price_per_gram.value() > 0) v.vk_price_per_gram = p.vk_price_per_gram.Float64();
  if (const std::optional<double> percent = MarginPercent(p)) {
    v.margin_per_gram = (p.vk_price_per_gram - p.ek_price_per_gram).Float64();
    v.margin_percent = percent;
  }
  return v;
}

// The sortable columns: key, comparison, and for some a predicate that picks out the rows with no
// value there. ServeProducts gives the same list to ReadSorting and to Sort, so a new column needs
// an entry only here.
const std::vector<paging::Column<CatalogProduct>>& ProductColumns() {
  using P = CatalogProduct;
  // The member is captured by value, as margin is further down: these lambdas go into a list that
  // outlives the call, so a reference to a local would dangle.
  auto folded = [](std::string P::*member) {
    return [member](const P& a, const P& b) {
      return paging::Fold(a.*member) < paging::Fold(b.*member);
    };
  };
  // The 0 only gives the comparison something to work with; no_margin marks those rows, so a true
  // margin of zero can still be told from a missing one.
  auto margin = [](const P& p) {
    return MarginPercent(p) ? (p.vk_price_per_gram - p.ek_price_per_gram).value() : 0;
  };
  auto no_margin = [](const P& p) { return !MarginPercent(p).has_value(); };
  auto stock_unknown = [](const P& p) { return !p.stock_known; };
  auto by_stock = [](const P& a, const P& b) { return a.stock_available < b.stock_available; };
  // Allocated once and not deleted, so the returned reference stays valid until the process ends,
  // even while other statics are being destroyed.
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

// An inclusive range with either end open: min 5 without max holds 5 and 900 but not 4.99. With
// neither end set Holds accepts every value, and Given lets Passes tell that case apart for
// products whose figure is unknown.
struct Bounds {
  std::optional<double> min;
  std::optional<double> max;
  bool Given() const { return min || max; }
  bool Holds(double v) const { return (!min || v >= *min) && (!max || v <= *max); }
};

// An empty string or an empty Bounds means that the filter is off. ReadCatalogueFilters leaves
// thc, cbd and status in lower case because Passes searches for them in lowered product text;
// producer, genetics and exact_status are compared case-blind.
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
  std::string text = InventoryQueryText(r, name);
  if (text.empty()) return std::optional<double>();
  std::replace(text.begin(), text.end(), ',', '.');
  std::string_view digits = text;
  // std::from_chars does not accept a leading plus sign, so it is taken off first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double value = 0;
  const char* end = digits.data() + digits.size();
  const auto [at, ec] = std::from_chars(digits.data(), end, value);
  // The whole text must be one number: "2,5" gives 2.5, while "1.000,5" becomes "1.000.5", stops
  // at the second point and is refused. The finite check matters because from_chars also reads
  // "inf" and "nan".
  if (ec != std::errc() || at != end || !std::isfinite(value) || value < 0) {
    return errs::Fail(paging::InvalidParameter(name));
  }
  return std::optional<double>(value);
}

errs::Result<CatalogueFilters> ReadCatalogueFilters(const httpx::Request& r) {
  CatalogueFilters f;
  const auto lowered = [&](std::string_view name) {
    return textfold::Lower(InventoryQueryText(r, name));
  };
  f.thc = lowered("thc");
  f.cbd = lowered("cbd");
  f.status = lowered("orderStatus");
  f.shop = r.url.Query().Get("shopStatus");
  f.exact_status = InventoryQueryText(r, "orderStatusExact");
  f.kind = InventoryQueryText(r, "kind");
  f.producer = InventoryQueryText(r, "producer");
  f.genetics = InventoryQueryText(r, "genetics");
  // Any other kind is refused, so a misspelt one gives an error instead of an empty list.
  if (!f.kind.empty() && f.kind != "flower" && f.kind != "extract") {
    return errs::Fail(paging::InvalidParameter("kind"));
  }
  if (const std::string missing = r.url.Query().Get("orderStatusMissing"); !missing.empty()) {
    const std::optional<bool> value = LooseBool(missing);
    if (!value) return errs::Fail(paging::InvalidParameter("orderStatusMissing"));
    f.missing_status = *value;
  }
  // One digit from 0 to 4, the codes that Passes can derive; "5" fails on the range and "12" on
  // the length. It stays a string because empty means no filter, which the number 0 could not
  // express.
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
    // Equal ends are allowed and ask for exactly one value. A minimum of 10 with a maximum of 5
    // fails, and the error names the maximum.
    if (bounds->min && bounds->max && *bounds->min > *bounds->max) {
      return errs::Fail(paging::InvalidParameter(names.second));
    }
  }
  return f;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return textfold::Lower(a) == textfold::Lower(b);
}

// True when the product meets all filters that are set; the first miss ends the check. The
// onlineOnly flag and the free text search are not part of it, as ServeProducts tests them before
// calling.
bool Passes(const CatalogProduct& p, const CatalogueFilters& f) {
  if (!f.kind.empty() && inv::String(p.kind) != f.kind) return false;
  if (!f.producer.empty() && !EqualFold(textfold::TrimSpace(p.producer), f.producer)) return false;
  if (!f.genetics.empty() && !EqualFold(textfold::TrimSpace(p.genetics), f.genetics)) return false;
  // Lowers only the product's side, so part must arrive in lower case; an empty part matches every
  // product.
  const auto contains = [](std::string_view text, const std::string& part) {
    return part.empty() || textfold::Lower(text).find(part) != std::string::npos;
  };
  if (!contains(p.thc, f.thc) || !contains(p.cbd, f.cbd) || !contains(p.order_status, f.status)) {
    return false;
  }
  // Trimmed, so a status of blanks counts as missing. An exact status combined with the missing
  // flag matches nothing, since no status is both empty and equal to a non-empty text.
  const std::string_view status = textfold::TrimSpace(p.order_status);
  if (!f.exact_status.empty() && !EqualFold(status, f.exact_status)) return false;
  if (f.missing_status && !status.empty()) return false;
  if (!f.shop.empty()) {
    // Codes 1 to 4 are taken as they are; anything else falls back on the online flag. Code 0 on
    // an online product gives 1, code 7 on an offline one gives 0, so the result stays in the
    // range the filter accepts.
    const int code = p.availability_code >= 1 && p.availability_code <= 4 ? p.availability_code
                     : p.online                                           ? 1
                                                                          : 0;
    if (std::to_string(code) != f.shop) return false;
  }
  const auto in_range = [](const Bounds& bounds, bool known, Grams grams) {
    // An unknown amount cannot satisfy a range: the product drops out as soon as either end is set
    // and stays in when neither is.
    if (!known) return !bounds.Given();
    return bounds.Holds(grams.Float64());
  };
  if (!in_range(f.stock, p.stock_on_hand_known, p.stock_on_hand)) return false;
  if (!in_range(f.available, p.stock_free_known, p.stock_free)) return false;
  const auto priced = [](const Bounds& bounds, inv::PricePerGram price) {
    if (!bounds.Given()) return true;
    // Even a minimum of 0 removes products without a price: once a bound is given, the price must
    // be above zero as well as inside the range.
    return price.value() > 0 && bounds.Holds(price.Float64());
  };
  return priced(f.cost, p.ek_price_per_gram) && priced(f.price, p.vk_price_per_gram);
}

// The filter menu's values: trimmed, blanks dropped, one entry per spelling
// that differs only in case (the bytewise smallest), ordered case-blind.
std::vector<std::string> CatalogueValues(const std::vector<CatalogProduct>& products,
                                         std::string CatalogProduct::*member) {
  // Keyed by the lowered text, which both merges the spellings and gives the case-blind order.
  // "hybrid" and "Hybrid" end as "Hybrid", whichever comes first, because upper-case letters are
  // bytewise smaller than lower-case ones.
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

// Totals over the whole filtered selection, not just the page shown. A sum covers only products
// with a known amount, and the matching unknown counter says how many were left out, so the two
// belong together.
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

// The page is written into the object already open here, so its fields sit beside summary and not
// under a key of their own.
void JsonWrite(jsonx::Writer& w, const CatalogueView& v) {
  w.BeginObject();
  WriteInventoryPage(w, v.page);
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

// Checks the paging, sorting and filter parameters before asking for the snapshot, so a bad
// request is answered without loading the catalogue. Each failing step writes its error and
// returns at once, which keeps it to one answer per request.
void ServeProducts(const InventoryDeps& deps, httpx::ResponseWriter& w, const httpx::Request& r,
                   const tenant::ID& tenant) {
  if (!deps.catalogue) {
    response::Error(w, InventoryMissingSeam(deps));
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
  const errs::Result<bool> online_only = InventoryBoolQuery(r, "onlineOnly", false);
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
  // A successful call may still hold a null pointer; the list then stays empty and the answer is
  // an ordinary 200 without products.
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
  // The whole selection is sorted before the page is cut; the other way round, the sorting would
  // not decide which products a page holds.
  const std::vector<CatalogProduct> sorted =
      paging::Sort<CatalogProduct>(selected, *sorting, ProductColumns());
  view.page = paging::Map(std::span<const CatalogProduct>(sorted), *page, ProductViewOf);
  // The menus come from all products, not from the selection; otherwise choosing one producer
  // would remove the others from the menu.
  view.order_statuses = CatalogueValues(all, &CatalogProduct::order_status);
  view.producers = CatalogueValues(all, &CatalogProduct::producer);
  view.genetics = CatalogueValues(all, &CatalogProduct::genetics);
  if (*catalog && (*catalog)->supplement()) {
    const inv::CatalogueSupplement& s = *(*catalog)->supplement();
    view.supplement = SupplementView{s.state, std::nullopt, s.matched, s.missing, s.ambiguous};
    // A default instant stands for no fetch time and is left out instead of being sent as a date.
    if (s.fetched_at != clock::Instant())
      view.supplement->fetched_at = response::Instant(s.fetched_at);
  }
  response::JSON(w, 200, view);
}

}  // namespace kalvento::httpapi::inventory
