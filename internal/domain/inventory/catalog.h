#pragma once

// The partner platform's product catalogue as the inventory sees it: an
// immutable, indexed snapshot per pharmacy. Lookups by PZN and by folded
// name are hash-map lookups; the name match falls back to token containment.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/domain/inventory/kind.h"
#include "internal/domain/inventory/quantity.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::inventory {

// One product of the platform's catalogue.
struct CatalogProduct {
  std::string partner_product_id{};
  // The catalogue identifier; a catalogue refuses a product without one.
  std::string id{};
  std::string name{};
  std::string slug{};
  // As delivered; normalised only for lookups.
  std::string pzn{};
  Kind kind = Kind::kUndeclared;
  std::string genetics{};
  std::string thc{};
  std::string cbd{};
  std::string producer{};
  std::string strain{};
  bool irradiated = false;
  bool online = false;
  int availability_code = 0;
  std::string order_status{};
  // Each figure is meaningful only when its flag is set.
  Grams stock_available{};
  bool stock_known = false;
  Grams stock_on_hand{};
  bool stock_on_hand_known = false;
  Grams stock_free{};
  bool stock_free_known = false;
  PricePerGram vk_price_per_gram{};
  PricePerGram ek_price_per_gram{};

  friend bool operator==(const CatalogProduct&, const CatalogProduct&) = default;
};

// How the builder supplemented a catalogue with other data.
struct CatalogueSupplement {
  // "ready", "partial" or "unavailable".
  std::string state{};
  clock::Instant fetched_at{};
  int matched = 0;
  int missing = 0;
  int ambiguous = 0;
};

// A product with the outcome of its lookup; the product is empty unless the
// outcome is unique.
struct CatalogLookup {
  CatalogProduct product;
  MatchOutcome outcome = MatchOutcome::kNone;
};

class Catalog;

// The catalogue of the products in their order. An empty list gives
// inventory.catalog_unavailable, a product with a blank identifier
// inventory.unavailable (the whole list is refused).
errs::Result<Catalog> NewCatalog(std::vector<CatalogProduct> products);

// Never changed once shared: the builder may set the supplement first, then
// hands it on as std::shared_ptr<const Catalog>.
class Catalog {
 public:
  std::size_t Len() const { return products_.size(); }
  std::vector<CatalogProduct> Products() const { return products_; }
  // The unfolded names of the products whose folded name is not empty.
  std::vector<std::string> Names() const { return names_; }

  CatalogLookup ByPZN(std::string_view pzn) const;
  CatalogLookup ByName(std::string_view name) const;
  // ByName, else the token containment match over the names.
  CatalogLookup Match(std::string_view name) const;

  const std::optional<CatalogueSupplement>& supplement() const { return supplement_; }
  void set_supplement(CatalogueSupplement supplement) { supplement_ = std::move(supplement); }

 private:
  friend errs::Result<Catalog> NewCatalog(std::vector<CatalogProduct> products);
  using Index = std::unordered_map<std::string, std::vector<std::size_t>>;

  CatalogLookup Lookup(const Index& index, const std::string& key) const;

  std::optional<CatalogueSupplement> supplement_{};
  std::vector<CatalogProduct> products_{};
  Index by_pzn_;
  Index by_name_;
  std::vector<std::string> names_{};
};

}  // namespace kalvento::domain::inventory
