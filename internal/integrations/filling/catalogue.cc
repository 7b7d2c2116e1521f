/*
 * Builds inventory catalogues from the dashboard's paged product list and fills gaps in one
 * catalogue from another. DashboardCatalogue reads the pages in order, converts each row and wraps
 * the result as a snapshot. PreferredCatalogue takes its primary source first and hands that
 * snapshot to EnrichCatalogue with the fallback as supplement, or serves the fallback alone. The
 * join pairs a primary product's id with a supplement row's partner product id, within the same
 * kind.
 */
#include "internal/integrations/filling/catalogue.h"

#include <charconv>
#include <utility>

#include "internal/domain/inventory/quantity.h"
#include "internal/integrations/shoppool/seams.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/enrichment/enrichment.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::filling {

namespace inventory = domain::inventory;
namespace rx = domain::prescriptions;

// A product gets a key only if it is a flower or an extract and its id is more than white space.
// The kind is part of the key, so equal ids of different kinds do not meet.
std::optional<CatalogueIdentity> CatalogueKey(inventory::Kind kind, std::string_view id) {
  const std::string_view trimmed = textfold::TrimSpace(id);
  if (trimmed.empty()) return std::nullopt;
  if (kind != inventory::Kind::kFlower && kind != inventory::Kind::kExtract) return std::nullopt;
  return CatalogueIdentity{.kind = kind, .id = std::string(trimmed)};
}

std::optional<CatalogueIdentity> CatalogueKey(const inventory::CatalogProduct& product) {
  return CatalogueKey(product.kind, product.id);
}

// A supplement row is looked up by the partner's id, not its own: a primary flower with id "77"
// pairs with a flower row whose partner_product_id is "77".
std::optional<CatalogueIdentity> CatalogueSupplementKey(const inventory::CatalogProduct& product) {
  return CatalogueKey(product.kind, product.partner_product_id);
}

namespace {

// The flag separates a real stock of zero from a stock nobody reported.
struct StockFigure {
  inventory::Grams grams{};
  bool known = false;
};

StockFigure StockOf(const rx::Quantity& quantity) {
  if (!quantity.present) return {};
  // A quantity that is present but has no usable weight counts as unknown, just like an absent
  // one.
  auto weight = quantity.Weight();
  if (!weight) return {};
  return {.grams = inventory::Grams(weight->Milligrams()), .known = true};
}

// Euros per gram as the dashboard writes them; 0 for anything that is not
// a number above 0 within the price range.
inventory::PricePerGram PurchasePriceOf(std::string_view text) {
  std::string_view trimmed = textfold::TrimSpace(text);
  // from_chars does not accept a leading plus sign, so "+7.5" is read as "7.5".
  if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
  if (trimmed.empty()) return {};
  double euros = 0;
  const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), euros);
  // The whole text must be consumed: "7,50" stops at the comma and gives 0. Writing the test as a
  // negated comparison also turns away NaN.
  if (ec != std::errc() || end != trimmed.data() + trimmed.size() || !(euros > 0)) return {};
  const inventory::PriceConversion converted = inventory::PricePerGramFromFloat(euros);
  return converted.ok ? converted.price : inventory::PricePerGram{};
}

}  // namespace

inventory::CatalogProduct InventoryProductFromDashboard(const rx::CatalogProduct& row) {
  inventory::CatalogProduct p;
  p.partner_product_id = row.partner_product_id;
  p.id = row.id;
  p.name = row.name;
  p.slug = row.slug;
  p.pzn = row.pzn;
  p.kind = inventory::KindOf(row.category, {}, {}, row.name);
  p.genetics = row.genetics;
  p.producer = row.producer;
  p.online = row.online;
  p.availability_code = row.online ? 1 : 0;
  p.order_status = row.order_status;
  const StockFigure available = StockOf(row.stock_available);
  p.stock_available = available.grams;
  p.stock_known = available.known;
  // The row has one available figure, which serves as both the available and the free stock.
  p.stock_free = available.grams;
  p.stock_free_known = available.known;
  const StockFigure total = StockOf(row.stock_total);
  p.stock_on_hand = total.grams;
  p.stock_on_hand_known = total.known;
  p.ek_price_per_gram = PurchasePriceOf(row.purchase_price);
  return p;
}

InventoryPages InventoryPagesOf(std::shared_ptr<rx::Source> source) {
  // An empty function stands for a missing source, and ReadRows reports it as an error when a
  // snapshot is asked for.
  if (!source) return nullptr;
  return [source = std::move(source)](const ctx::Context& c, const tenant::ID& pharmacy,
                                      const rx::PageRequest& page) {
    return source->ListInventoryProducts(c, pharmacy, page);
  };
}

errs::Result<DashboardCatalogue::Rows> DashboardCatalogue::ReadRows(
    const ctx::Context& c, const tenant::ID& pharmacy) const {
  if (!pages_) return errs::Fail(errs::New("app: dashboard catalogue source is unavailable"));
  Rows out;
  int page_count = 0;
  for (int page = 1;; ++page) {
    KV_ASSIGN_OR_RETURN(
        rx::CatalogPage got,
        pages_(c, pharmacy,
               rx::PageRequest{.page = page, .page_size = kDashboardCataloguePageSize}));
    if (page == 1) {
      // The first page sets how far the loop runs, so its count is bounded here. With a count of 3
      // the loop reads pages 1 to 3 and returns at the third.
      if (got.page_count < 1 || got.page_count > kDashboardCatalogueMaxPages) {
        return errs::Fail(errs::Errorf("app: dashboard catalogue page count %d is outside 1..%d",
                                       got.page_count, kDashboardCatalogueMaxPages));
      }
      page_count = got.page_count;
      out.fetched_at = got.fetched_at;
    } else if (got.page_count != page_count || got.fetched_at != out.fetched_at) {
      return errs::Fail(errs::New("app: catalogue changed during pagination"));
    }
    // Checked before appending, so the bound itself can be reached but not passed. Any failure
    // discards the rows gathered so far.
    if (out.products.size() + got.rows.size() > kDashboardCatalogueMaxRows) {
      return errs::Fail(errs::New("app: dashboard catalogue exceeded its row bound"));
    }
    for (const rx::CatalogProduct& row : got.rows) {
      out.products.push_back(InventoryProductFromDashboard(row));
    }
    if (page == page_count) return out;
  }
}

errs::Result<std::shared_ptr<const inventory::Catalog>> DashboardCatalogue::Snapshot(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  auto rows = ReadRows(c, pharmacy);
  if (!rows) {
    // These two codes reach the caller unchanged. Other failures become inventory.unavailable with
    // the original error kept as cause.
    if (apperr::HasCode(rows.error(), "data.snapshot_cold") ||
        apperr::HasCode(rows.error(), "internal.error")) {
      return errs::Fail(rows.error());
    }
    return errs::Fail(apperr::New("inventory.unavailable").Wrap(rows.error()));
  }
  KV_ASSIGN_OR_RETURN(inventory::Catalog catalogue,
                      inventory::NewCatalog(std::move(rows->products)));
  catalogue.set_supplement({.state = "ready", .fetched_at = rows->fetched_at});
  return std::make_shared<const inventory::Catalog>(std::move(catalogue));
}

errs::Result<std::shared_ptr<const inventory::Catalog>> EnrichCatalogue(
    const ctx::Context& c, const tenant::ID& pharmacy, const inventory::Catalog& catalogue,
    inventory::CatalogueSource* supplement) {
  if (auto valid = pharmacy.Validate(); !valid) return errs::Fail(valid.error());
  if (c.Done()) return errs::Fail(c.Err());
  // Works on a copy, so the catalogue passed in stays as it was.
  std::vector<inventory::CatalogProduct> products = catalogue.Products();
  // This state stands if there is no supplement or its read fails; the products are then returned
  // without additions and the call still succeeds.
  inventory::CatalogueSupplement record{.state = "unavailable"};
  if (supplement != nullptr) {
    auto read = supplement->Snapshot(c, pharmacy);
    // Asked again after the read, so that a cancelled call ends as an error and is not mistaken
    // for an unavailable supplement.
    if (c.Done()) return errs::Fail(c.Err());
    if (read && *read) {
      const inventory::Catalog& twins = **read;
      record.state = "ready";
      if (twins.supplement()) record.fetched_at = twins.supplement()->fetched_at;
      auto joined = enrichment::Join(
          products, twins.Products(),
          [](const inventory::CatalogProduct& p) { return CatalogueKey(p); },
          [](const inventory::CatalogProduct& p) { return CatalogueSupplementKey(p); },
          [](inventory::CatalogProduct own, const inventory::CatalogProduct& twin) {
            // The primary's own values win, and the twin fills only what is blank or unknown.
            if (textfold::TrimSpace(own.producer).empty()) own.producer = twin.producer;
            if (textfold::TrimSpace(own.genetics).empty()) own.genetics = twin.genetics;
            if (textfold::TrimSpace(own.order_status).empty()) own.order_status = twin.order_status;
            // Figure and flag are taken together, so a known zero is kept and an unknown figure
            // never passes for a known one.
            if (!own.stock_on_hand_known) {
              own.stock_on_hand = twin.stock_on_hand;
              own.stock_on_hand_known = twin.stock_on_hand_known;
            }
            if (!own.stock_free_known) {
              own.stock_free = twin.stock_free;
              own.stock_free_known = twin.stock_free_known;
            }
            // A price below 1 counts as none, which includes the 0 that PurchasePriceOf gives for
            // unusable text.
            if (own.ek_price_per_gram.value() < 1) own.ek_price_per_gram = twin.ek_price_per_gram;
            return own;
          });
      for (std::size_t i = 0; i < joined.size(); ++i) {
        // Results are put back by position, which relies on the join keeping the order of the
        // products.
        products[i] = std::move(joined[i].value);
        switch (joined[i].state) {
          case enrichment::State::kMatched:
            ++record.matched;
            break;
          case enrichment::State::kMissing:
            ++record.missing;
            break;
          case enrichment::State::kAmbiguous:
            ++record.ambiguous;
            break;
        }
      }
      // One product without a clear twin is enough: 8 matched, 1 missing and 1 ambiguous make the
      // record partial.
      if (record.missing + record.ambiguous > 0) record.state = "partial";
    }
  }
  KV_ASSIGN_OR_RETURN(inventory::Catalog enriched, inventory::NewCatalog(std::move(products)));
  enriched.set_supplement(std::move(record));
  return std::make_shared<const inventory::Catalog>(std::move(enriched));
}

errs::Result<std::shared_ptr<const inventory::Catalog>> PreferredCatalogue::Snapshot(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  // The shop pool's answer for a pharmacy whose shop offers no catalogue.
  static const errs::Error kNoSeam = apperr::From(shoppool::UnavailableSeam())->cause();
  if (primary_) {
    auto primary = primary_->Snapshot(c, pharmacy);
    if (primary && *primary) return EnrichCatalogue(c, pharmacy, **primary, fallback_.get());
    // Only the answer that the shop has no catalogue opens the way to the fallback. Other primary
    // errors are returned, so a failing shop is not silently replaced by dashboard data.
    if (!primary && !errs::Is(primary.error(), kNoSeam)) return errs::Fail(primary.error());
    // A primary that succeeds with a null snapshot is passed on as it is when there is no fallback
    // to ask.
    if (primary && !fallback_) return primary;
  }
  if (!fallback_) return errs::Fail(apperr::New("internal.unavailable"));
  return fallback_->Snapshot(c, pharmacy);
}

}  // namespace kalvento::integrations::filling
