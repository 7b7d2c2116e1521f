#pragma once

// One order in detail for the order routes: the shop's order record as the
// detail view, read live through the shop pool or from the locally held
// order details, completed with the dashboard's tracking numbers and prices
// per gram and with the PZN of the pharmacy's products; the quick lookup by
// number or name; and the coverage of the last order list refresh.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/domain/analytics/ports.h"
#include "internal/domain/inventory/catalog.h"
#include "internal/domain/inventory/local_catalogue.h"
#include "internal/domain/inventory/product.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/refresh/shop_refresh_facts.h"
#include "internal/integrations/office/cache.h"
#include "internal/integrations/office/display.h"
#include "internal/integrations/office/shop_order_read.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/refresh.h"
#include "internal/integrations/shop/sources.h"

namespace kalvento::integrations::shoppool {
class ShopPool;
}  // namespace kalvento::integrations::shoppool

namespace kalvento::integrations::orderdetails {

// The detail view of a shop order; one given up is moved into it.
domain::orders::Details OrderDetailViewOf(const shop::Order& order);
domain::orders::Details OrderDetailViewOf(shop::Order&& order);

// The live detail read and the quick lookup through the pharmacy's bound
// shop adapters. An order the shop does not know is the orders domain's
// not-found error.
class ShopOrderDetails final : public domain::orders::DetailsReader,
                               public domain::orders::OrderLookup {
 public:
  explicit ShopOrderDetails(std::shared_ptr<shoppool::ShopPool> pool) : pool_(std::move(pool)) {}

  // An empty number is validation.required.
  errs::Result<domain::orders::Details> OrderDetails(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::orders::OrderNumber& number) override;
  // data.snapshot_cold when the shop holds no order lists.
  errs::Result<domain::orders::LookupResult> LookupOrders(const ctx::Context& c,
                                                          const tenant::ID& pharmacy,
                                                          std::string_view text) override;

 private:
  const std::shared_ptr<shoppool::ShopPool> pool_;
};

// The detail view from the shop's locally held order details, without any
// partner call; data.snapshot_cold without them.
class CachedOrderDetails final : public domain::orders::DetailsReader,
                                 public domain::orders::StampedDetailsReader {
 public:
  explicit CachedOrderDetails(std::shared_ptr<shop::LocalOrderDetails> local)
      : local_(std::move(local)) {}
  errs::Result<domain::orders::Details> OrderDetails(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::orders::OrderNumber& number) override;
  // The held marks of the source the details are read from; none from a
  // source that cannot tell its changes.
  std::optional<domain::orders::DetailsStamp> DetailsStampOf(const ctx::Context& c,
                                                             const tenant::ID& pharmacy) override;

 private:
  const std::shared_ptr<shop::LocalOrderDetails> local_;
};

struct TrackingOrderDetailsOptions {
  std::shared_ptr<domain::orders::DetailsReader> source{};
  // The dashboard's read of one order; absent without a dashboard.
  office::ShopOrderRead dashboard{};
  // A demonstration installation reads no dashboard.
  bool demo = false;
  // Optional: the pharmacy's shop mode; only a partner-api shop is
  // completed.
  office::ShopModeFunc shop_mode{};
};

// Completes a view from the dashboard's order: the shipments of a shipped
// order whose shipments are unknown, and the price per gram of items whose
// line on the dashboard has the same amount. The dashboard is read only
// when something is missing; its failures leave the view as it was.
class TrackingOrderDetails final : public domain::orders::DetailsReader {
 public:
  explicit TrackingOrderDetails(TrackingOrderDetailsOptions options)
      : options_(std::move(options)) {}
  errs::Result<domain::orders::Details> OrderDetails(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::orders::OrderNumber& number) override;

 private:
  const TrackingOrderDetailsOptions options_;
};

// The dashboard catalogue's products.
using DashboardProductsFunc =
    std::function<errs::Result<std::vector<domain::inventory::CatalogProduct>>(const ctx::Context&,
                                                                               const tenant::ID&)>;

// The pharmacy's local products followed by the dashboard catalogue's
// products whose key no local product has (partner id, kind and PZN only).
class OrderProductSources {
 public:
  OrderProductSources(std::shared_ptr<const domain::inventory::LocalCatalogue> local,
                      DashboardProductsFunc dashboard)
      : local_(std::move(local)), dashboard_(std::move(dashboard)) {}

  // The local catalogue's failure is returned; the dashboard's leaves the
  // local products alone.
  errs::Result<std::vector<domain::inventory::Product>> All(const ctx::Context& c,
                                                            const tenant::ID& pharmacy) const;
  // All, shared as the catalogue keeps it where no dashboard adds to it.
  errs::Result<std::shared_ptr<const std::vector<domain::inventory::Product>>> Shared(
      const ctx::Context& c, const tenant::ID& pharmacy) const;
  // Shared hands out the catalogue's own list, the same object while it
  // stays the same: false where the dashboard adds to it (a new list each
  // time).
  bool SharesKeptList() const { return local_ != nullptr && !dashboard_; }

 private:
  const std::shared_ptr<const domain::inventory::LocalCatalogue> local_;
  const DashboardProductsFunc dashboard_;
};

// Completes the PZN of items from the pharmacy's products; a failure of
// the products leaves the view as it was.
class ProductOrderDetails final : public domain::orders::DetailsReader,
                                  public domain::orders::StampedDetailsReader {
 public:
  // source_stamps (null: none) stamps what source reads, usually into
  // source's own object.
  ProductOrderDetails(std::shared_ptr<domain::orders::DetailsReader> source,
                      domain::orders::StampedDetailsReader* source_stamps,
                      std::shared_ptr<const OrderProductSources> products)
      : source_(std::move(source)), source_stamps_(source_stamps), products_(std::move(products)) {}
  errs::Result<domain::orders::Details> OrderDetails(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::orders::OrderNumber& number) override;
  // The source's stamp with the shared product list and the count of
  // failed product reads; none when the source has no stamps or the list is
  // made anew for each read.
  std::optional<domain::orders::DetailsStamp> DetailsStampOf(const ctx::Context& c,
                                                             const tenant::ID& pharmacy) override;

 private:
  // The products by the key that joins them with items, made once for each
  // shared list: an order's few items are looked up, not the catalogue
  // walked for every order.
  struct Index;
  std::shared_ptr<const Index> IndexOf(
      const std::shared_ptr<const std::vector<domain::inventory::Product>>& products);

  const std::shared_ptr<domain::orders::DetailsReader> source_;
  domain::orders::StampedDetailsReader* const source_stamps_;
  const std::shared_ptr<const OrderProductSources> products_;
  // Raised when a read of the products fails: a view made without them
  // is then not kept under a stamp that names the list.
  std::atomic<std::uint64_t> product_failures_{0};
  sync::Mutex mu_;
  std::weak_ptr<const std::vector<domain::inventory::Product>> indexed_ KV_GUARDED_BY(mu_);
  std::shared_ptr<const Index> index_ KV_GUARDED_BY(mu_);
};

// How one status listing of the last order list refresh went.
struct OrderStatusCoverage {
  std::string status{};  // the status word; empty for an unknown status
  bool loaded = false;
  std::int64_t orders = 0;
  clock::Instant oldest_created_at{};
  std::int64_t window_days = 0;
  bool truncated = false;
  friend bool operator==(const OrderStatusCoverage&, const OrderStatusCoverage&) = default;
};

struct OrderCoverageReport {
  std::vector<OrderStatusCoverage> statuses{};
  bool replaced = false;
  bool salvaged = false;
  friend bool operator==(const OrderCoverageReport&, const OrderCoverageReport&) = default;
};

// The last order list refresh of the pharmacy's bound order source; none
// before any refresh, without adapters, or when the source reports none.
class PoolOrderCoverage {
 public:
  explicit PoolOrderCoverage(std::shared_ptr<shoppool::ShopPool> pool) : pool_(std::move(pool)) {}
  std::optional<OrderCoverageReport> LastOrderCoverage(const tenant::ID& pharmacy) const;
  std::optional<domain::refresh::ShopRefreshFacts> ShopFacts(const tenant::ID& pharmacy) const;

 private:
  std::optional<shop::OrderRefreshReport> Report(const tenant::ID& pharmacy) const;
  const std::shared_ptr<shoppool::ShopPool> pool_;
};

// The coverage of one order load summed up over its statuses: unloaded
// statuses are missing; loaded ones add their orders, name their status
// when cut, and give the largest window and the earliest oldest order.
domain::analytics::OrderCoverage SummedCoverage(const OrderCoverageReport& report);

// The order coverage the analytics routes show: the last order load of the
// pharmacy's bound source, summed up.
class CoverageSummary final : public domain::analytics::CoverageSource {
 public:
  explicit CoverageSummary(std::shared_ptr<PoolOrderCoverage> coverage)
      : coverage_(std::move(coverage)) {}
  std::optional<domain::analytics::OrderCoverage> LastOrderCoverage(
      const tenant::ID& tenant) override;

 private:
  const std::shared_ptr<PoolOrderCoverage> coverage_;
};

}  // namespace kalvento::integrations::orderdetails
