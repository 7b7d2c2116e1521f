#pragma once

// The small catalogue-like lists derived from stored data: the digest that
// keeps the office's observed delivery options tied to the shop connection
// and dashboard account they were seen under, the server console's
// delivery catalogue, and the purchase prices of the local products for the
// shop-order analytics. None keeps state; any number of tasks may use them.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/analytics/ports.h"
#include "internal/domain/analytics/report.h"
#include "internal/domain/inventory/local_catalogue.h"
#include "internal/domain/orders/order.h"
#include "internal/domain/orders/services.h"
#include "internal/integrations/office/cache.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sourceid/sourceid.h"

namespace kalvento::integrations::cataloguelists {

using office::OfficeDeliverySource;

// The fingerprint of the pharmacy's shop configuration.
using ShopFingerprintFunc =
    std::function<errs::Result<sourceid::Digest>(const ctx::Context&, const tenant::ID&)>;
// The fingerprint the pool binds the pharmacy's configuration under (its
// per-pharmacy configuration in the set-up pool); binding failures
// unchanged.
ShopFingerprintFunc PoolFingerprint(std::shared_ptr<shoppool::ShopPool> pool);

struct OfficeDeliveryParts {
  ShopFingerprintFunc shop{};
  // The prescription provider; only "vododedi-interim" ties the options to
  // the dashboard account too.
  std::string provider{};
  std::shared_ptr<telemedicine::CredentialSource> credentials{};
  // Keys the digests.
  sourceid::Scope scope{};
};

// The persistent office cache's delivery source (a pharmacy's digest as 64
// hexadecimal digits): the digest of kind "office-deliveries" over the shop fingerprint and, with
// the dashboard provider and a credential source, the dashboard account's
// "telemedicine" digest; each read's failure is returned. Stored options
// count only while it stays the same.
OfficeDeliverySource NewOfficeDeliverySource(OfficeDeliveryParts parts);
// The server console's delivery options: the platform scope reads the
// options held for the staging scope, before any pharmacy is bound; every
// other pharmacy is asked as given.
class ServerDeliveryCatalogue final : public domain::orders::DeliveryOptionsReader {
 public:
  explicit ServerDeliveryCatalogue(std::shared_ptr<domain::orders::DeliveryOptionsReader> source)
      : source_(std::move(source)) {}

  // internal.unavailable without a source.
  errs::Result<std::vector<domain::orders::DeliveryOption>> DeliveryOptions(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

 private:
  const std::shared_ptr<domain::orders::DeliveryOptionsReader> source_;
};

// The local products' purchase prices in euros per gram (absent when not
// above 0), by key, PZN and slug.
class PurchaseCatalogue final : public domain::analytics::PurchaseCatalogSource {
 public:
  explicit PurchaseCatalogue(std::shared_ptr<const domain::inventory::LocalCatalogue> catalogue)
      : catalogue_(std::move(catalogue)) {}

  // The local catalogue's failure unchanged; internal.unavailable without
  // one.
  errs::Result<domain::analytics::Catalog> PurchaseCatalog(const ctx::Context& c,
                                                           const tenant::ID& pharmacy) override;

 private:
  const std::shared_ptr<const domain::inventory::LocalCatalogue> catalogue_;
};

}  // namespace kalvento::integrations::cataloguelists
