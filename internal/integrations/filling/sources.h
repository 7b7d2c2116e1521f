#pragma once

// The filling bench's sources of lots and catalogue: the live dashboard
// source (catalogue from the dashboard adapter, lots from the dashboard
// transport) with a 30-s stock cache per product and a change callback; its
// local view that answers from that cache alone; the simulated shop's lots;
// and the per-pharmacy switch of a set-up installation between a live and a
// simulated source. All are built once at start-up and live for the
// process; any number of tasks may use them.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/domain/inventory/expiry.h"
#include "internal/domain/inventory/kind.h"
#include "internal/domain/inventory/sources.h"
#include "internal/integrations/filling/catalogue.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/sources.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::store {
class Store;
}

namespace kalvento::integrations::filling {

// How long a live lot read is answered from memory, and how often the
// dashboard catalogue is refreshed at most.
inline constexpr std::chrono::seconds kFillingStockWindow{30};
inline constexpr std::chrono::seconds kFillingCatalogueRefresh{90};

// The key of a product's lots: the kind's wire name, ":" and the product id
// as the catalogue has it ("flower:abc").
std::string FillingStockKey(domain::inventory::Kind kind, std::string_view product_id);

// The lots as batches of the catalogue product, in the lot source's order.
std::vector<domain::inventory::Batch> BatchesFromLots(
    const domain::inventory::CatalogProduct& product, const std::vector<shop::Lot>& lots);

// The product of the catalogue the query names: request.invalid_parameter
// for an empty product id or not exactly one kind (checked before anything
// else by every caller), resource.not_found when no product with a
// non-empty id has exactly that id and kind.
errs::Result<void> CheckFillingQuery(const domain::inventory::BatchQuery& query);
errs::Result<domain::inventory::CatalogProduct> FillingProduct(
    const domain::inventory::Catalog& catalogue, const domain::inventory::BatchQuery& query);

// Told, outside every lock, of a pharmacy whose cached lots changed.
using FillingChangeFunc = std::function<void(const tenant::ID&)>;

// A filling source that reports changes of the lots it read, named beside
// the source by whoever builds it.
class FillingChangeSource {
 public:
  virtual ~FillingChangeSource() = default;
  virtual void ObserveFillingChanges(FillingChangeFunc callback) = 0;
};

// A filling source that already answers from what it holds without
// reaching the partner, so that its local view is the source itself.
template <class Self>
class SelfLocalFilling : public domain::inventory::FillingSource,
                         public std::enable_shared_from_this<Self> {
 public:
  std::shared_ptr<domain::inventory::FillingSource> LocalFilling() override {
    return this->shared_from_this();
  }
};

// Refreshes the pharmacy's dashboard catalogue from the platform.
using CatalogueRefreshFunc =
    std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&)>;

struct DashboardFillingOptions {
  // The dashboard adapter's cached inventory list and its refresh.
  InventoryPages catalogue{};
  CatalogueRefreshFunc refresh{};
  // The dashboard transport's lots.
  std::shared_ptr<shop::LotSource> lots{};
  clock::NowFunc now{};
};

class DashboardFilling final : public domain::inventory::FillingSource,
                               public FillingChangeSource,
                               public std::enable_shared_from_this<DashboardFilling> {
 public:
  explicit DashboardFilling(DashboardFillingOptions options);

  // The dashboard catalogue, refreshed first when the pharmacy's last
  // refresh lies 90 s or more back (a failed refresh is returned and not
  // recorded).
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> Snapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  // The product's lots, from memory when read less than 30 s ago, else read
  // from the lot source (whose failure is returned unchanged and keeps the
  // old entry). A read that changed the cached rows tells the callback.
  errs::Result<std::vector<domain::inventory::Batch>> Batches(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::inventory::BatchQuery& query) override;
  // A view over the stock cache that never reaches the partner.
  std::shared_ptr<domain::inventory::FillingSource> LocalFilling() override;
  void ObserveFillingChanges(FillingChangeFunc callback) override;

  // The dashboard catalogue as it stands, without a refresh.
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> HeldCatalogue(
      const ctx::Context& c, const tenant::ID& pharmacy);
  // The cached rows of the stock key whatever their age; data.snapshot_cold
  // when the product was never read live.
  errs::Result<std::vector<domain::inventory::Batch>> CachedRows(const tenant::ID& pharmacy,
                                                                 const std::string& key) const;
  // The lot source, for readers that go past the stock cache.
  const std::shared_ptr<shop::LotSource>& lots() const { return options_.lots; }
  const clock::NowFunc& now() const { return options_.now; }

 private:
  struct StockEntry {
    std::vector<domain::inventory::Batch> rows{};
    clock::Instant at{};
  };

  // The catalogue after a refresh when one is due; call with mu_ held.
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> RefreshedCatalogue(
      const ctx::Context& c, const tenant::ID& pharmacy) KV_REQUIRES(mu_);
  // The rows read less than the window ago, if any.
  std::optional<std::vector<domain::inventory::Batch>> FreshRows(const tenant::ID& pharmacy,
                                                                 const std::string& key,
                                                                 clock::Instant now) const;
  // Stores the rows; true when they differ from the entry before.
  bool StoreRows(const tenant::ID& pharmacy, const std::string& key,
                 const std::vector<domain::inventory::Batch>& rows, clock::Instant at);
  FillingChangeFunc Callback() const;

  const DashboardFillingOptions options_;
  // Holds only the page reader, so reading it needs no lock.
  DashboardCatalogue catalogue_;

  // Serialises catalogue refreshes and live lot reads of every pharmacy.
  contextlock::Mutex mu_;
  std::unordered_map<tenant::ID, clock::Instant> refreshed_ KV_GUARDED_BY(mu_);

  mutable sync::SharedMutex stock_mu_;
  std::unordered_map<tenant::ID, std::unordered_map<std::string, StockEntry>> stock_
      KV_GUARDED_BY(stock_mu_);
  FillingChangeFunc on_change_ KV_GUARDED_BY(stock_mu_);
};

// The simulated shop's catalogue and lots of the pharmacy's bound adapters;
// internal.unavailable for a pharmacy whose shop is not simulated. It never
// reaches the partner, so its local view is itself.
class SimulatedFilling final : public SelfLocalFilling<SimulatedFilling> {
 public:
  explicit SimulatedFilling(std::shared_ptr<shoppool::ShopPool> pool) : pool_(std::move(pool)) {}

  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> Snapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  // Product id and kinds as given.
  errs::Result<std::vector<domain::inventory::Batch>> Batches(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::inventory::BatchQuery& query) override;

 private:
  errs::Result<std::shared_ptr<shop::Adapters>> Bound(const ctx::Context& c,
                                                      const tenant::ID& pharmacy);

  const std::shared_ptr<shoppool::ShopPool> pool_;
};

// A set-up installation's switch: per call the pharmacy's shop
// configuration picks the demo source when it forces the simulated shop,
// the live source otherwise.
class SetupFilling final : public domain::inventory::FillingSource, public FillingChangeSource {
 public:
  // Either source may be absent: selecting it is internal.unavailable.
  // live_changes reports the live source's changes, usually from live's own
  // object (null: the live source reports none).
  SetupFilling(shoppool::ShopConfigFunc shop,
               std::shared_ptr<domain::inventory::FillingSource> live,
               FillingChangeSource* live_changes,
               std::shared_ptr<domain::inventory::FillingSource> demo)
      : shop_(std::move(shop)),
        live_(std::move(live)),
        live_changes_(live_changes),
        demo_(std::move(demo)) {}

  // The source serving the pharmacy now, held by the switch; the
  // configuration's failure unchanged.
  errs::Result<domain::inventory::FillingSource*> Resolve(const ctx::Context& c,
                                                          const tenant::ID& pharmacy) const;

  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> Snapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<std::vector<domain::inventory::Batch>> Batches(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::inventory::BatchQuery& query) override;
  // The same switch over the sources' local views (absent where a source
  // has none).
  std::shared_ptr<domain::inventory::FillingSource> LocalFilling() override;
  // Handed to the live source's change reports, where they were named.
  void ObserveFillingChanges(FillingChangeFunc callback) override;

  const std::shared_ptr<domain::inventory::FillingSource>& live() const { return live_; }
  // The same switch with another live source, whose changes live_changes
  // reports (null: none).
  std::shared_ptr<SetupFilling> WithLive(std::shared_ptr<domain::inventory::FillingSource> live,
                                         FillingChangeSource* live_changes) const {
    return std::make_shared<SetupFilling>(shop_, std::move(live), live_changes, demo_);
  }

 private:
  const shoppool::ShopConfigFunc shop_;
  const std::shared_ptr<domain::inventory::FillingSource> live_;
  FillingChangeSource* const live_changes_;
  const std::shared_ptr<domain::inventory::FillingSource> demo_;
};

// When the store is observed by the data-change feed and the filling
// source's change reports are named (changes, null: none), publishes each
// changed pharmacy's topic "inventory".
void WireFillingChanges(store::Store& st, FillingChangeSource* changes);

}  // namespace kalvento::integrations::filling
