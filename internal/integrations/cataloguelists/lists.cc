/*
 * Adapts the shop pool and stored data to small list interfaces. PoolFingerprint supplies the shop
 * digest that NewOfficeDeliverySource mixes into its own, while the two classes forward reads to a
 * delivery options reader and the local catalogue. A missing pool, reader or catalogue does not
 * fail at construction but gives internal.unavailable on each call.
 */
#include "internal/integrations/cataloguelists/lists.h"

#include <utility>

#include "internal/integrations/telemedicine/provider.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::cataloguelists {

ShopFingerprintFunc PoolFingerprint(std::shared_ptr<shoppool::ShopPool> pool) {
  return [pool = std::move(pool)](const ctx::Context& c,
                                  const tenant::ID& pharmacy) -> errs::Result<sourceid::Digest> {
    if (!pool) return errs::Fail(apperr::New("internal.unavailable"));
    // The pool is asked on each call and nothing is kept here, so a digest follows the
    // configuration the pool holds now.
    KV_ASSIGN_OR_RETURN(shoppool::ShopBinding binding, pool->BoundAdapters(c, pharmacy));
    return binding.identity;
  };
}

OfficeDeliverySource NewOfficeDeliverySource(OfficeDeliveryParts parts) {
  return [parts = std::move(parts)](const ctx::Context& c,
                                    const tenant::ID& pharmacy) -> errs::Result<std::string> {
    if (!parts.shop || !parts.scope.Valid()) return errs::Fail(apperr::New("internal.unavailable"));
    // The shop is read first, so its failure is returned before the credential source is asked.
    KV_ASSIGN_OR_RETURN(const sourceid::Digest shop, parts.shop(c, pharmacy));
    const std::string shop_part = shop.String();
    // Both conditions must hold: the dashboard provider without a credential source gets the
    // shop-only digest, not an error.
    if (parts.provider == telemedicine::kProviderVododediInterim && parts.credentials) {
      KV_ASSIGN_OR_RETURN(const telemedicine::Credentials account,
                          parts.credentials->TelemedicineCredentials(c, pharmacy));
      // The password counts too: changing it alone changes the final digest.
      const std::string account_part = telemedicine::SnapshotSource(parts.scope, account).String();
      return parts.scope.Sum("office-deliveries", shop_part, account_part).String();
    }
    return parts.scope.Sum("office-deliveries", shop_part).String();
  };
}

errs::Result<std::vector<domain::orders::DeliveryOption>> ServerDeliveryCatalogue::DeliveryOptions(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  if (!source_) return errs::Fail(apperr::New("internal.unavailable"));
  if (pharmacy.IsPlatform()) {
    KV_ASSIGN_OR_RETURN(const tenant::ID staging, tenant::ParseScope("vododedi-staging"));
    return source_->DeliveryOptions(c, staging);
  }
  return source_->DeliveryOptions(c, pharmacy);
}

errs::Result<domain::analytics::Catalog> PurchaseCatalogue::PurchaseCatalog(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  if (!catalogue_) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(const std::vector<domain::inventory::Product> products,
                      catalogue_->All(c, pharmacy));
  std::vector<domain::analytics::CatalogEntry> entries;
  entries.reserve(products.size());
  for (const domain::inventory::Product& product : products) {
    domain::analytics::CatalogEntry entry{
        .key = product.key, .pzn = product.pzn, .slug = product.slug, .purchase_price = {}};
    // The stored price is in cents: 850 becomes 8.50 euros. At zero or below the price stays
    // unset, but the product still enters the catalogue.
    if (product.ek_price_per_gram.value() > 0) {
      entry.purchase_price =
          domain::analytics::Num::FromCents(static_cast<double>(product.ek_price_per_gram.value()));
    }
    entries.push_back(std::move(entry));
  }
  return domain::analytics::NewCatalog(entries);
}

}  // namespace kalvento::integrations::cataloguelists
