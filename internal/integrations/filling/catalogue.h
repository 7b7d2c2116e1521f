#pragma once

// The pharmacy's product catalogue as the two partner sides deliver it: the
// dashboard's inventory list read page by page into an inventory catalogue,
// and the shop's catalogue completed field by field from the dashboard's
// with a report of how many products found their twin. Neither reader keeps
// a cache of its own: repeated reads lean on the dashboard adapter's and the
// shop's catalogue caches. Both hold only shared, immutable parts and may be
// used by any number of tasks.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/inventory/catalog.h"
#include "internal/domain/inventory/kind.h"
#include "internal/domain/inventory/sources.h"
#include "internal/domain/prescriptions/model.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::filling {

// The key that joins shop products, dashboard products, local products and
// order items: a flower or extract kind and the id without surrounding
// blanks.
struct CatalogueIdentity {
  domain::inventory::Kind kind = domain::inventory::Kind::kUndeclared;
  std::string id{};
  friend bool operator==(const CatalogueIdentity&, const CatalogueIdentity&) = default;
};

// The product's key; none for a blank id or a kind that is neither flower
// nor extract.
std::optional<CatalogueIdentity> CatalogueKey(domain::inventory::Kind kind, std::string_view id);
std::optional<CatalogueIdentity> CatalogueKey(const domain::inventory::CatalogProduct& product);
// The key a dashboard product supplements under: its partner product id in
// place of its id.
std::optional<CatalogueIdentity> CatalogueSupplementKey(
    const domain::inventory::CatalogProduct& product);

// A dashboard row as an inventory catalogue product: its kind from the
// category (the name as the fallback, never undeclared), its stock from the
// quantities that read as weights, its purchase price from the price text
// in euros per gram (0 unless it reads as a number above 0 that converts).
domain::inventory::CatalogProduct InventoryProductFromDashboard(
    const domain::prescriptions::CatalogProduct& row);

// The bounds of one dashboard catalogue read.
inline constexpr int kDashboardCataloguePageSize = 50;
inline constexpr int kDashboardCatalogueMaxPages = 40;
inline constexpr std::size_t kDashboardCatalogueMaxRows = 2000;

// One page of the dashboard's cached inventory list (context, pharmacy,
// page); the dashboard adapter's or a prescription source's.
using InventoryPages = std::function<errs::Result<domain::prescriptions::CatalogPage>(
    const ctx::Context&, const tenant::ID&, const domain::prescriptions::PageRequest&)>;
// The inventory list of the prescription source; none without a source.
InventoryPages InventoryPagesOf(std::shared_ptr<domain::prescriptions::Source> source);

// The dashboard's inventory list as a catalogue.
class DashboardCatalogue final : public domain::inventory::CatalogueSource {
 public:
  // The pages may be absent: every read then fails.
  explicit DashboardCatalogue(InventoryPages pages) : pages_(std::move(pages)) {}

  struct Rows {
    std::vector<domain::inventory::CatalogProduct> products{};
    // When the source read the first page.
    clock::Instant fetched_at{};
  };
  // Every page of the list in page and row order, refused as a whole when
  // the page count lies outside 1..40, when any page reports another count
  // or fetch time than the first, or when the rows exceed 2000. The
  // source's failures unchanged.
  errs::Result<Rows> ReadRows(const ctx::Context& c, const tenant::ID& pharmacy) const;

  // The catalogue with the supplement state "ready" at the first page's
  // fetch time. data.snapshot_cold and internal.error pass unchanged, every
  // other read failure is inventory.unavailable with it as the cause.
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> Snapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

 private:
  const InventoryPages pages_;
};

// The catalogue's products completed from the supplement reader's, each
// filling only what it lacks itself (producer, genetics and order status
// when blank, on-hand and free stock when not known, the purchase price
// below one cent). The supplement record counts the products matched,
// missing and ambiguous: "ready" when all matched, "partial" when some did
// not, "unavailable" when the supplement could not be read (its failure is
// not reported) or there is no reader.
errs::Result<std::shared_ptr<const domain::inventory::Catalog>> EnrichCatalogue(
    const ctx::Context& c, const tenant::ID& pharmacy, const domain::inventory::Catalog& catalogue,
    domain::inventory::CatalogueSource* supplement);

// The primary catalogue enriched from the fallback, or the fallback alone
// when there is no primary or the pharmacy's shop has no catalogue seam.
class PreferredCatalogue final : public domain::inventory::CatalogueSource {
 public:
  PreferredCatalogue(std::shared_ptr<domain::inventory::CatalogueSource> primary,
                     std::shared_ptr<domain::inventory::CatalogueSource> fallback)
      : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

  // Without primary and fallback: internal.unavailable.
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> Snapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

 private:
  const std::shared_ptr<domain::inventory::CatalogueSource> primary_;
  const std::shared_ptr<domain::inventory::CatalogueSource> fallback_;
};

}  // namespace kalvento::integrations::filling

template <>
struct std::hash<kalvento::integrations::filling::CatalogueIdentity> {
  std::size_t operator()(
      const kalvento::integrations::filling::CatalogueIdentity& key) const noexcept {
    return std::hash<std::string>{}(key.id) ^ (static_cast<std::size_t>(key.kind) << 1);
  }
};
