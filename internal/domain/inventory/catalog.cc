#include "internal/domain/inventory/catalog.h"

#include <utility>

#include "internal/domain/inventory/identity.h"
#include "internal/domain/inventory/text.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::inventory {

errs::Result<Catalog> NewCatalog(std::vector<CatalogProduct> products) {
  if (products.empty()) return errs::Fail(apperr::New("inventory.catalog_unavailable"));
  Catalog catalog;
  catalog.products_ = std::move(products);
  for (std::size_t i = 0; i < catalog.products_.size(); ++i) {
    const CatalogProduct& product = catalog.products_[i];
    if (Blank(product.id)) return errs::Fail(apperr::New("inventory.unavailable"));
    if (std::string pzn = NormPZN(product.pzn); !pzn.empty()) {
      catalog.by_pzn_[std::move(pzn)].push_back(i);
    }
    if (std::string name = NormalizedName(product.name); !name.empty()) {
      catalog.by_name_[std::move(name)].push_back(i);
      catalog.names_.push_back(product.name);
    }
  }
  return catalog;
}

CatalogLookup Catalog::Lookup(const Index& index, const std::string& key) const {
  const auto it = index.find(key);
  if (it == index.end()) return {};
  if (it->second.size() > 1) return {{}, MatchOutcome::kAmbiguous};
  return {products_[it->second.front()], MatchOutcome::kUnique};
}

CatalogLookup Catalog::ByPZN(std::string_view pzn) const { return Lookup(by_pzn_, NormPZN(pzn)); }

CatalogLookup Catalog::ByName(std::string_view name) const {
  return Lookup(by_name_, NormalizedName(name));
}

CatalogLookup Catalog::Match(std::string_view name) const {
  CatalogLookup direct = ByName(name);
  if (direct.outcome != MatchOutcome::kNone) return direct;
  const NameMatch tokens = TokenContainmentMatch(name, names_);
  if (tokens.outcome == MatchOutcome::kUnique) return ByName(tokens.candidate);
  return {{}, tokens.outcome};
}

}  // namespace kalvento::domain::inventory
