#pragma once

// The stores of partner data over the foreign-snapshot repository: the
// shared store (the dashboard sessions' prescription and catalogue lists,
// and the raw kinds the user-interface snapshots read and write) and its
// view bound to one shop connection's digest (the shop's order and
// catalogue caches). They store whatever digest their caller computed and
// derive none themselves; a changed account addresses other documents and
// leaves the old ones as they are. Neither keeps state beyond the observer
// hook, so both may be used from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "internal/domain/inventory/catalog_cache.h"
#include "internal/integrations/foreignsnapshots/payloads.h"
#include "internal/integrations/shop/history.h"
#include "internal/integrations/shop/snapshots.h"
#include "internal/integrations/telemedicine/snapshot_store.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/repository/foreigncache/repository.h"

namespace kalvento::integrations::foreignsnapshots {

// Told of each shop order whose cached copy was replaced.
using OrderChangedFunc = std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&,
                                                          const integrations::shop::Order&)>;

class ForeignSnapshotStore final : public integrations::telemedicine::SnapshotStore {
 public:
  explicit ForeignSnapshotStore(std::shared_ptr<const repository::foreigncache::Repository> repo)
      : repo_(std::move(repo)) {}

  // Sets the observer; called once while wiring, before any shop
  // connection is opened and so before any thread reads it.
  void set_order_changed(OrderChangedFunc observer) { order_changed_ = std::move(observer); }
  const OrderChangedFunc& order_changed() const { return order_changed_; }
  const repository::foreigncache::Repository& repo() const { return *repo_; }

  // The stored snapshot of the kind and source; none when nothing is
  // stored. The payload is handed back as stored, undecoded.
  errs::Result<std::optional<repository::foreigncache::Snapshot>> Load(
      const ctx::Context& c, const tenant::ID& tenant, Key key,
      const sourceid::Digest& source) const;
  // Writes the payload's JSON over whatever is stored.
  template <class T>
  errs::Result<void> Replace(const ctx::Context& c, const tenant::ID& tenant, Key key,
                             const sourceid::Digest& source, clock::Instant fetched_at,
                             const T& payload) const {
    auto text = jsonx::Encode(payload);
    if (!text) return errs::Fail(EncodeFailure(key, text.error()));
    return repo_->ReplaceSource(
        c, tenant, key, source,
        repository::foreigncache::Snapshot{.fetched_at = fetched_at, .payload = std::move(*text)});
  }

  // The rows of a row kind and their fetch time; none when nothing is
  // stored.
  template <class T>
  errs::Result<std::optional<integrations::telemedicine::StoredList<T>>> LoadRows(
      const ctx::Context& c, const tenant::ID& tenant, Key key,
      const sourceid::Digest& source) const {
    KV_ASSIGN_OR_RETURN(auto snapshot, Load(c, tenant, key, source));
    if (!snapshot) return std::nullopt;
    KV_ASSIGN_OR_RETURN(std::vector<T> rows, DecodeForeignRows<T>(key, snapshot->payload, source));
    return integrations::telemedicine::StoredList<T>{.rows = std::move(rows),
                                                     .fetched_at = snapshot->fetched_at};
  }
  template <class T>
  errs::Result<void> ReplaceRows(const ctx::Context& c, const tenant::ID& tenant, Key key,
                                 const sourceid::Digest& source, clock::Instant fetched_at,
                                 std::span<const T> rows) const {
    return Replace(c, tenant, key, source, fetched_at, MakeStoredRows(source, rows));
  }

  // SnapshotStore of the dashboard sessions.
  errs::Result<void> DeleteCatalogue(const ctx::Context& c, const tenant::ID& pharmacy,
                                     const sourceid::Digest& source) override;
  errs::Result<void> DeletePrescriptions(const ctx::Context& c, const tenant::ID& pharmacy,
                                         const sourceid::Digest& source) override;
  errs::Result<std::optional<integrations::telemedicine::StoredCatalogue>> LoadCatalogue(
      const ctx::Context& c, const tenant::ID& pharmacy, const sourceid::Digest& source) override;
  errs::Result<std::optional<integrations::telemedicine::StoredPrescriptions>> LoadPrescriptions(
      const ctx::Context& c, const tenant::ID& pharmacy, const sourceid::Digest& source) override;
  errs::Result<void> ReplaceCatalogue(const ctx::Context& c, const tenant::ID& pharmacy,
                                      const sourceid::Digest& source,
                                      std::span<const domain::prescriptions::CatalogProduct> rows,
                                      clock::Instant fetched_at) override;
  errs::Result<void> ReplacePrescriptions(const ctx::Context& c, const tenant::ID& pharmacy,
                                          const sourceid::Digest& source,
                                          std::span<const domain::prescriptions::Prescription> rows,
                                          clock::Instant fetched_at) override;

 private:
  std::shared_ptr<const repository::foreigncache::Repository> repo_;
  OrderChangedFunc order_changed_;
};

// Refuses a missing repository with "app: no foreign snapshot
// repository".
errs::Result<std::unique_ptr<ForeignSnapshotStore>> NewForeignSnapshotStore(
    std::shared_ptr<const repository::foreigncache::Repository> repo);

// The shared store bound to one digest: the persistence of a shop
// connection's order and catalogue caches and its order-change observer,
// and of a pharmacy's order history (bound to the history's identity).
class BoundShopSnapshotStore final : public integrations::shop::OrderSnapshotStore,
                                     public domain::inventory::CatalogSnapshotStore,
                                     public integrations::shop::HistoryStore {
 public:
  BoundShopSnapshotStore(std::shared_ptr<const ForeignSnapshotStore> store, sourceid::Digest source)
      : store_(std::move(store)), source_(source) {}

  const sourceid::Digest& source() const { return source_; }

  // OrderSnapshotStore.
  errs::Result<void> DeleteOrderSnapshots(const ctx::Context& c,
                                          const tenant::ID& pharmacy) override;
  errs::Result<std::optional<integrations::shop::OrderDetailSnapshot>> LoadOrderDetailSnapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<std::optional<integrations::shop::OrderStatusSnapshot>> LoadOrderStatusSnapshot(
      const ctx::Context& c, const tenant::ID& pharmacy, domain::orders::Status status) override;
  errs::Result<void> ReplaceOrderSnapshots(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const std::vector<integrations::shop::OrderStatusSnapshot>& lists,
      const integrations::shop::OrderDetailSnapshot& details) override;

  // OrderChangeObserver: the shared store's observer, or nothing.
  errs::Result<void> ObserveOrderChange(const ctx::Context& c, const tenant::ID& pharmacy,
                                        const integrations::shop::Order& order) override;

  // CatalogSnapshotStore.
  errs::Result<void> DeleteCatalogSnapshot(const ctx::Context& c,
                                           const tenant::ID& pharmacy) override;
  errs::Result<std::optional<domain::inventory::CatalogSnapshot>> LoadCatalogSnapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<void> ReplaceCatalogSnapshot(
      const ctx::Context& c, const tenant::ID& pharmacy,
      std::span<const domain::inventory::CatalogProduct> products,
      clock::Instant fetched_at) override;

  // HistoryStore: the history in the shop's own stored form, fetched at its
  // last range read. Nothing stored is none; a stored text that does not
  // read back is internal.error and stays as stored.
  errs::Result<std::optional<integrations::shop::HistorySnapshot>> LoadHistory(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<void> SaveHistory(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const integrations::shop::HistorySnapshot& snapshot) override;

  // One kind at a time. An empty list deletes the status listings.
  errs::Result<void> ReplaceOrderStatusSnapshots(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const std::vector<integrations::shop::OrderStatusSnapshot>& lists);
  errs::Result<void> DeleteOrderStatusSnapshots(const ctx::Context& c, const tenant::ID& pharmacy);
  errs::Result<void> ReplaceOrderDetailSnapshot(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const integrations::shop::OrderDetailSnapshot& details);
  errs::Result<void> DeleteOrderDetailSnapshot(const ctx::Context& c, const tenant::ID& pharmacy);

 private:
  std::shared_ptr<const ForeignSnapshotStore> store_;
  const sourceid::Digest source_;
};

}  // namespace kalvento::integrations::foreignsnapshots
