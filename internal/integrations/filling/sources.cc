/*
 * Answers catalogue and batch queries for the filling bench from the live dashboard, from a
 * simulated shop, or through a switch that picks one of them per pharmacy. A live batch query
 * refreshes the catalogue when it is due, answers from held rows that are recent enough, and
 * otherwise reads the lots and holds them. One lock, mu_, serialises that work, and a second,
 * stock_mu_, guards the held rows and the change callback, so local views read without waiting for
 * the dashboard. Changed rows are announced through the callback, which the wiring at the end
 * connects to the store's change feed.
 */
#include "internal/integrations/filling/sources.h"

#include <utility>

#include "internal/integrations/shop/adapters_stock.h"
#include "internal/integrations/shop/surfaces.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/store.h"

namespace kalvento::integrations::filling {

namespace inventory = domain::inventory;

// The kind is part of the key, so one product id under two kinds has two entries. A flower with id
// p04 gives flower:p04.
std::string FillingStockKey(inventory::Kind kind, std::string_view product_id) {
  std::string key(inventory::String(kind));
  key += ':';
  key += product_id;
  return key;
}

// Gives one row per lot in the order of the lots; no lots give an empty list, which is a valid
// answer.
std::vector<inventory::Batch> BatchesFromLots(const inventory::CatalogProduct& product,
                                              const std::vector<shop::Lot>& lots) {
  std::vector<inventory::Batch> rows;
  rows.reserve(lots.size());
  for (const shop::Lot& lot : lots) rows.push_back(shop::BatchOfLot(product, lot));
  return rows;
}

// Has to pass before anything calls kinds.front(), which is undefined on an empty list.
errs::Result<void> CheckFillingQuery(const inventory::BatchQuery& query) {
  if (query.product_id.empty() || query.kinds.size() != 1) {
    return errs::Fail(apperr::New("request.invalid_parameter"));
  }
  return {};
}

// Both id and kind must match. The product is returned as a copy, so it does not depend on the
// catalogue staying alive.
errs::Result<inventory::CatalogProduct> FillingProduct(const inventory::Catalog& catalogue,
                                                       const inventory::BatchQuery& query) {
  for (const inventory::CatalogProduct& product : catalogue.Products()) {
    if (product.id == query.product_id && product.kind == query.kinds.front()) {
      // A match on an empty id counts as no match and ends in resource.not_found.
      if (product.id.empty()) break;
      return product;
    }
  }
  return errs::Fail(apperr::New("resource.not_found"));
}

namespace {

// Reports a bad id as tenant.unknown and keeps the validation failure as its cause.
errs::Result<void> ValidPharmacy(const tenant::ID& pharmacy) {
  if (auto valid = pharmacy.Validate(); !valid) {
    return errs::Fail(apperr::New("tenant.unknown").Wrap(valid.error()));
  }
  return {};
}

// The dashboard source's stock cache and catalogue as they stand.
class LocalDashboardFilling final : public inventory::FillingSource,
                                    public std::enable_shared_from_this<LocalDashboardFilling> {
 public:
  explicit LocalDashboardFilling(std::shared_ptr<DashboardFilling> source)
      : source_(std::move(source)) {}

  errs::Result<std::shared_ptr<const inventory::Catalog>> Snapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override {
    return source_->HeldCatalogue(c, pharmacy);
  }
  // Does not look at the catalogue, so a product outside it gives data.snapshot_cold here, where
  // the live source gives resource.not_found. Held rows are returned whatever their age.
  errs::Result<std::vector<inventory::Batch>> Batches(const ctx::Context&,
                                                      const tenant::ID& pharmacy,
                                                      const inventory::BatchQuery& query) override {
    KV_TRY(CheckFillingQuery(query));
    KV_TRY(ValidPharmacy(pharmacy));
    return source_->CachedRows(pharmacy, FillingStockKey(query.kinds.front(), query.product_id));
  }
  std::shared_ptr<inventory::FillingSource> LocalFilling() override { return shared_from_this(); }

 private:
  const std::shared_ptr<DashboardFilling> source_;
};

}  // namespace

// catalogue_ is built from options_ and not from the parameter, which has been moved from by then.
// This relies on options_ being declared before catalogue_.
DashboardFilling::DashboardFilling(DashboardFillingOptions options)
    : options_(std::move(options)), catalogue_(options_.catalogue) {}

// The caller must hold mu_, as Snapshot and Batches do: refreshed_ is read and written here
// without a lock of its own.
errs::Result<std::shared_ptr<const inventory::Catalog>> DashboardFilling::RefreshedCatalogue(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_TRY(ValidPharmacy(pharmacy));
  // Taken before the refresh, so the interval counts from its start and a slow refresh does not
  // lengthen it.
  const clock::Instant now = options_.now();
  auto last = refreshed_.find(pharmacy);
  // An age of exactly the interval already refreshes. A failed refresh returns before the time is
  // noted, so the next call tries again.
  if (last == refreshed_.end() || now - last->second >= kFillingCatalogueRefresh) {
    if (!options_.refresh) return errs::Fail(apperr::New("internal.unavailable"));
    KV_TRY(options_.refresh(c, pharmacy));
    refreshed_[pharmacy] = now;
  }
  return catalogue_.Snapshot(c, pharmacy);
}

errs::Result<std::shared_ptr<const inventory::Catalog>> DashboardFilling::Snapshot(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  // Waiting for the lock can fail, in which case nothing is held. Once it succeeds, the scoped
  // lock adopts the held mutex and releases it on return.
  KV_TRY(mu_.LockContext(c));
  sync::ScopedLock<contextlock::Mutex> lock(mu_, sync::kAdoptLock);
  return RefreshedCatalogue(c, pharmacy);
}

// Takes no mu_, so it does not queue behind a dashboard read in progress. With no lock wait to
// notice an ended context, it checks for one itself.
errs::Result<std::shared_ptr<const inventory::Catalog>> DashboardFilling::HeldCatalogue(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  if (c.Done()) return errs::Fail(c.Err());
  KV_TRY(ValidPharmacy(pharmacy));
  return catalogue_.Snapshot(c, pharmacy);
}

std::optional<std::vector<inventory::Batch>> DashboardFilling::FreshRows(const tenant::ID& pharmacy,
                                                                         const std::string& key,
                                                                         clock::Instant now) const {
  sync::ReaderMutexLock lock(stock_mu_);
  auto held = stock_.find(pharmacy);
  if (held == stock_.end()) return std::nullopt;
  auto entry = held->second.find(key);
  // Rows whose age equals the window are already stale.
  if (entry == held->second.end() || now - entry->second.at >= kFillingStockWindow) {
    return std::nullopt;
  }
  return entry->second.rows;
}

bool DashboardFilling::StoreRows(const tenant::ID& pharmacy, const std::string& key,
                                 const std::vector<inventory::Batch>& rows, clock::Instant at) {
  sync::WriterMutexLock lock(stock_mu_);
  auto& entries = stock_[pharmacy];
  auto [entry, inserted] = entries.try_emplace(key);
  // Compared before the entry is overwritten. A first entry counts as a change even when it has no
  // rows.
  const bool changed = inserted || entry->second.rows != rows;
  // Written even when the rows are equal, because the new time restarts the window.
  entry->second = StockEntry{.rows = rows, .at = at};
  return changed;
}

// Hands out a copy, so the caller can run the callback without holding stock_mu_.
FillingChangeFunc DashboardFilling::Callback() const {
  sync::ReaderMutexLock lock(stock_mu_);
  return on_change_;
}

errs::Result<std::vector<inventory::Batch>> DashboardFilling::Batches(
    const ctx::Context& c, const tenant::ID& pharmacy, const inventory::BatchQuery& query) {
  KV_TRY(CheckFillingQuery(query));
  bool changed = false;
  // The lambda limits how long mu_ is held. A failure inside returns from the lambda only, with
  // changed still false, so no callback follows.
  auto rows = [&]() -> errs::Result<std::vector<inventory::Batch>> {
    KV_TRY(mu_.LockContext(c));
    sync::ScopedLock<contextlock::Mutex> lock(mu_, sync::kAdoptLock);
    KV_ASSIGN_OR_RETURN(std::shared_ptr<const inventory::Catalog> catalogue,
                        RefreshedCatalogue(c, pharmacy));
    if (!catalogue) return errs::Fail(apperr::New("resource.not_found"));
    KV_ASSIGN_OR_RETURN(inventory::CatalogProduct product, FillingProduct(*catalogue, query));
    const std::string key = FillingStockKey(product.kind, product.id);
    // Checked while holding mu_, so a caller that waited for another's read of the same product
    // finds those rows and does not read again.
    if (auto fresh = FreshRows(pharmacy, key, options_.now())) return *std::move(fresh);
    if (!options_.lots) return errs::Fail(apperr::New("internal.unavailable"));
    // A failed read is returned as it is. The held rows stay in place but do not replace the
    // answer.
    KV_ASSIGN_OR_RETURN(std::vector<shop::Lot> lots,
                        options_.lots->Lots(c, pharmacy, product.id, product.kind));
    std::vector<inventory::Batch> read = BatchesFromLots(product, lots);
    // The time is taken after the read, so the window starts when the lots have arrived.
    changed = StoreRows(pharmacy, key, read, options_.now());
    return read;
  }();
  // Told only after both locks are given up, so the callback may read the
  // source again.
  if (changed) {
    if (FillingChangeFunc callback = Callback()) callback(pharmacy);
  }
  return rows;
}

// Unlike FreshRows it ignores the age of the entry, and a missing entry is an error rather than an
// empty list.
errs::Result<std::vector<inventory::Batch>> DashboardFilling::CachedRows(
    const tenant::ID& pharmacy, const std::string& key) const {
  sync::ReaderMutexLock lock(stock_mu_);
  if (auto held = stock_.find(pharmacy); held != stock_.end()) {
    if (auto entry = held->second.find(key); entry != held->second.end()) {
      return entry->second.rows;
    }
  }
  return errs::Fail(apperr::New("data.snapshot_cold"));
}

// Needs the source to be owned by a shared pointer. The view shares that ownership and so keeps
// the source alive.
std::shared_ptr<inventory::FillingSource> DashboardFilling::LocalFilling() {
  return std::make_shared<LocalDashboardFilling>(shared_from_this());
}

// Holds one callback: a later call replaces the earlier one, and an empty function ends the
// reports.
void DashboardFilling::ObserveFillingChanges(FillingChangeFunc callback) {
  sync::WriterMutexLock lock(stock_mu_);
  on_change_ = std::move(callback);
}

errs::Result<std::shared_ptr<shop::Adapters>> SimulatedFilling::Bound(const ctx::Context& c,
                                                                      const tenant::ID& pharmacy) {
  if (!pool_) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(shoppool::ShopBinding binding, pool_->BoundAdapters(c, pharmacy));
  // A binding in another mode is refused, so this source does not serve a real shop's stock as
  // simulated.
  if (binding.mode != shop::Mode::kSimulated || !binding.adapters) {
    return errs::Fail(apperr::New("internal.unavailable"));
  }
  return std::move(binding.adapters);
}

errs::Result<std::shared_ptr<const inventory::Catalog>> SimulatedFilling::Snapshot(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<shop::Adapters> adapters, Bound(c, pharmacy));
  std::unique_ptr<shop::CatalogueAdapter> catalogue = adapters->Catalogue();
  if (!catalogue) return errs::Fail(apperr::New("internal.unavailable"));
  return catalogue->Snapshot(c, pharmacy);
}

errs::Result<std::vector<inventory::Batch>> SimulatedFilling::Batches(
    const ctx::Context& c, const tenant::ID& pharmacy, const inventory::BatchQuery& query) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<shop::Adapters> adapters, Bound(c, pharmacy));
  std::unique_ptr<shop::BatchAdapter> batches = adapters->Batches();
  if (!batches) return errs::Fail(apperr::New("internal.unavailable"));
  return batches->Batches(c, pharmacy, query);
}

// The returned pointer is borrowed from live_ or demo_ and must not outlive this switch.
errs::Result<inventory::FillingSource*> SetupFilling::Resolve(const ctx::Context& c,
                                                              const tenant::ID& pharmacy) const {
  if (!shop_) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(const shop::Config config, shop_(c, pharmacy));
  // Everything but a forced simulated mode goes to the live side. If the chosen side is missing,
  // the call fails and does not fall back to the other one.
  const std::shared_ptr<inventory::FillingSource>& chosen =
      config.forced == shop::Mode::kSimulated ? demo_ : live_;
  if (!chosen) return errs::Fail(apperr::New("internal.unavailable"));
  return chosen.get();
}

errs::Result<std::shared_ptr<const inventory::Catalog>> SetupFilling::Snapshot(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  // The configuration is asked for on each call, so a changed mode applies from the next call on.
  KV_ASSIGN_OR_RETURN(inventory::FillingSource * source, Resolve(c, pharmacy));
  return source->Snapshot(c, pharmacy);
}

errs::Result<std::vector<inventory::Batch>> SetupFilling::Batches(
    const ctx::Context& c, const tenant::ID& pharmacy, const inventory::BatchQuery& query) {
  KV_ASSIGN_OR_RETURN(inventory::FillingSource * source, Resolve(c, pharmacy));
  return source->Batches(c, pharmacy, query);
}

std::shared_ptr<inventory::FillingSource> SetupFilling::LocalFilling() {
  // A local view never reads the partner, so it has no change to report.
  return std::make_shared<SetupFilling>(shop_, live_ ? live_->LocalFilling() : nullptr,
                                        /*live_changes=*/nullptr,
                                        demo_ ? demo_->LocalFilling() : nullptr);
}

void SetupFilling::ObserveFillingChanges(FillingChangeFunc callback) {
  // Without a live side that reports changes the callback is dropped.
  if (live_changes_ != nullptr) live_changes_->ObserveFillingChanges(std::move(callback));
}

// Does nothing without a source of changes or without a tracker in the store; filling then works,
// but its changes are not published.
void WireFillingChanges(store::Store& st, FillingChangeSource* changes) {
  if (changes == nullptr) return;
  std::shared_ptr<store::changefeed::Tracker> tracker = store::changefeed::FromStore(st);
  if (!tracker) return;
  // The callback holds a share of the tracker, which therefore lives at least as long as the
  // callback.
  changes->ObserveFillingChanges([tracker](const tenant::ID& pharmacy) {
    tracker->Publish(pharmacy, {std::string_view("inventory")});
  });
}

}  // namespace kalvento::integrations::filling
