/*
 * Answers batch queries from stored lot snapshots, one per product, and fills those snapshots in a
 * separate refresh pass. Batches does not call the lot source itself; a product without a snapshot
 * is reported cold. Both sides meet in FillingLotIdentity, which must give the same digest for
 * reading and writing. A pass goes from the oldest snapshot to the newest and remembers its place,
 * so one that is cut short can continue later. PutCachedFilling puts the cache in the live
 * source's place, and FillingLotsStage turns the result into a refresh step.
 */
#include "internal/integrations/filling/lots_cache.h"

#include <algorithm>
#include <utility>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::filling {

namespace inventory = domain::inventory;
using foreignsnapshots::FillingProductSnapshot;
using repository::foreigncache::Key;

// The account is part of the digest, so snapshots taken under another account are not found. The
// kind keeps a flower and an extract with the same id apart.
sourceid::Digest FillingLotIdentity(const sourceid::Scope& scope, const sourceid::Digest& account,
                                    inventory::Kind kind, std::string_view product_id) {
  return scope.Sum("filling-lots", account.String(), inventory::String(kind), product_id);
}

std::size_t CachedFilling::ScopeHash::operator()(const Scope& s) const noexcept {
  std::size_t h = std::hash<tenant::ID>{}(s.owner);
  for (std::uint8_t b : s.account.bytes) h = h * 31 + b;
  return h;
}

errs::Result<sourceid::Digest> CachedFilling::Identity(const ctx::Context& c,
                                                       const tenant::ID& pharmacy) const {
  if (!options_.identity) return errs::Fail(apperr::New("internal.unavailable"));
  return options_.identity(c, pharmacy);
}

errs::Result<std::shared_ptr<const inventory::Catalog>> CachedFilling::Snapshot(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  // Only a gate: the digest is dropped, but without a known account the catalogue is withheld.
  KV_TRY(Identity(c, pharmacy));
  return options_.source->HeldCatalogue(c, pharmacy);
}

errs::Result<std::vector<inventory::Batch>> CachedFilling::Batches(
    const ctx::Context& c, const tenant::ID& pharmacy, const inventory::BatchQuery& query) {
  KV_TRY(CheckFillingQuery(query));
  KV_ASSIGN_OR_RETURN(const sourceid::Digest account, Identity(c, pharmacy));
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const inventory::Catalog> catalogue,
                      options_.source->HeldCatalogue(c, pharmacy));
  if (!catalogue) return errs::Fail(apperr::New("resource.not_found"));
  KV_ASSIGN_OR_RETURN(inventory::CatalogProduct product, FillingProduct(*catalogue, query));
  KV_ASSIGN_OR_RETURN(
      FillingProductSnapshot stored,
      ReadFillingLots(c, options_.snapshots.get(), pharmacy,
                      FillingLotIdentity(options_.scope, account, product.kind, product.id)));
  // Rows that are present but empty are a real answer, a product without lots. Absent rows or an
  // unset time count as cold.
  if (stored.fetched_at == clock::Instant{} || !stored.rows) {
    return errs::Fail(apperr::New("data.snapshot_cold"));
  }
  std::vector<inventory::Batch> rows;
  rows.reserve(stored.rows->size());
  for (auto& row : *stored.rows) rows.push_back(std::move(row.value));
  return rows;
}

errs::Result<void> CachedFilling::Refresh(const ctx::Context& c, const tenant::ID& pharmacy) {
  return flight_.Do(c, pharmacy,
                    [this, &pharmacy](const ctx::Context& run) { return RunPass(run, pharmacy); });
}

std::optional<std::string> CachedFilling::Cursor(const tenant::ID& pharmacy,
                                                 const sourceid::Digest& account) const {
  sync::MutexLock lock(cursor_mu_);
  auto it = cursor_.find(Scope{.owner = pharmacy, .account = account});
  if (it == cursor_.end()) return std::nullopt;
  return it->second;
}

// An empty key forgets the place, so the next pass starts with the oldest snapshot.
void CachedFilling::RememberNext(const Scope& scope, const std::string& key) {
  sync::MutexLock lock(cursor_mu_);
  if (key.empty()) {
    cursor_.erase(scope);
  } else {
    cursor_[scope] = key;
  }
}

errs::Result<void> CachedFilling::RunPass(const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(const sourceid::Digest account, Identity(c, pharmacy));
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const inventory::Catalog> catalogue,
                      options_.source->HeldCatalogue(c, pharmacy));
  std::vector<inventory::CatalogProduct> products;
  if (catalogue) products = catalogue->Products();

  struct Planned {
    inventory::CatalogProduct product;
    std::string key;
    clock::Instant fetched_at{};
  };
  std::vector<Planned> plan;
  plan.reserve(products.size());
  for (inventory::CatalogProduct& product : products) {
    auto stored =
        ReadFillingLots(c, options_.snapshots.get(), pharmacy,
                        FillingLotIdentity(options_.scope, account, product.kind, product.id));
    // Stays at the default instant for a cold product, which sorts it ahead of those already read.
    clock::Instant fetched_at{};
    if (stored) {
      fetched_at = stored->fetched_at;
    } else if (!apperr::HasCode(stored.error(), "data.snapshot_cold")) {
      return errs::Fail(stored.error());
    }
    std::string key = FillingStockKey(product.kind, product.id);
    plan.push_back({std::move(product), std::move(key), fetched_at});
  }
  // Oldest first, ties in catalogue order: with A read at 10:00, B cold and C read at 09:00 the
  // plan is B, C, A. A remembered C then rotates it to C, A, B; a remembered product that has left
  // the catalogue changes nothing.
  std::stable_sort(plan.begin(), plan.end(),
                   [](const Planned& a, const Planned& b) { return a.fetched_at < b.fetched_at; });

  const Scope scope{.owner = pharmacy, .account = account};
  if (std::optional<std::string> resume = Cursor(pharmacy, account)) {
    auto at =
        std::find_if(plan.begin(), plan.end(), [&](const Planned& p) { return p.key == *resume; });
    if (at != plan.end()) std::rotate(plan.begin(), at, plan.end());
  }

  std::vector<errs::Error> failures;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (errs::Error ended = c.Err()) {
      failures.push_back(std::move(ended));
      return errs::Fail(errs::Join(std::move(failures)));
    }
    const inventory::CatalogProduct& product = plan[i].product;
    if (product.kind != inventory::Kind::kFlower && product.kind != inventory::Kind::kExtract) {
      continue;
    }
    // Set before the read, so a pass cut off during this product resumes with the following one
    // and a slow product cannot hold up the rest. After the last of three, (2 + 1) % 3 leads back
    // to the first.
    RememberNext(scope, plan[(i + 1) % plan.size()].key);

    // Taken before the read, so the stored time does not make the lots look newer than they are.
    const clock::Instant read_at = options_.now();
    auto lots =
        options_.source->lots()
            ? options_.source->lots()->Lots(c, pharmacy, product.id, product.kind)
            : errs::Result<std::vector<shop::Lot>>(errs::Fail(apperr::New("internal.unavailable")));
    // Nothing is stored for a failed product, so its earlier snapshot stays, and the pass moves
    // on.
    if (!lots) {
      failures.push_back(lots.error());
      continue;
    }
    // The account may have changed while the lots were read; storing them now would file them
    // under the wrong one.
    KV_ASSIGN_OR_RETURN(const sourceid::Digest now_account, Identity(c, pharmacy));
    if (now_account != account) return errs::Fail(apperr::New("order.source_mismatch"));

    if (!options_.snapshots) {
      failures.push_back(apperr::New("internal.unavailable"));
      return errs::Fail(errs::Join(std::move(failures)));
    }
    FillingProductSnapshot payload{.rows = std::vector<foreignsnapshots::Wire<inventory::Batch>>{},
                                   .fetched_at = read_at};
    for (inventory::Batch& row : BatchesFromLots(product, *lots)) {
      payload.rows->push_back({std::move(row)});
    }
    auto stored = options_.snapshots->Replace(
        c, pharmacy, Key::kFillingLots,
        FillingLotIdentity(options_.scope, account, product.kind, product.id), read_at, payload);
    // Unlike a failed lot read, a failed write ends the pass. The place is kept for the next one.
    if (!stored) {
      failures.push_back(stored.error());
      return errs::Fail(errs::Join(std::move(failures)));
    }
  }
  // Reached only after the whole plan was walked. Products that failed still have their old times
  // and so come early in the next pass.
  RememberNext(scope, {});
  if (failures.empty()) return {};
  return errs::Fail(errs::Join(std::move(failures)));
}

PlacedCache PutCachedFilling(std::shared_ptr<inventory::FillingSource>& filling,
                             DashboardFilling*& live, const SetupFilling*& setup,
                             CachedFillingOptions options) {
  if (!live) return {};
  // Takes shared ownership before filling is overwritten below, and clears the caller's pointer
  // because the cache now stands in front of the source.
  options.source = std::exchange(live, nullptr)->shared_from_this();
  PlacedCache placed{.cache = std::make_shared<CachedFilling>(std::move(options))};
  if (setup) {
    std::shared_ptr<SetupFilling> switched =
        setup->WithLive(placed.cache, /*live_changes=*/nullptr);
    placed.setup = switched;
    // A bare pointer, kept valid by placed.setup and filling, which share the object.
    setup = switched.get();
    filling = std::move(switched);
  } else {
    filling = placed.cache;
  }
  return placed;
}

FillingRefreshFunc FillingLotsStage(PlacedCache placed) {
  return [cache = std::move(placed.cache), setup = std::move(placed.setup)](
             const ctx::Context& c, const tenant::ID& pharmacy) -> errs::Result<void> {
    if (!cache) return {};
    if (setup) {
      KV_ASSIGN_OR_RETURN(inventory::FillingSource * source, setup->Resolve(c, pharmacy));
      // Which source serves the pharmacy is asked on each run; if it is not this cache, the step
      // succeeds without refreshing.
      if (source != cache.get()) return {};
    }
    return cache->Refresh(c, pharmacy);
  };
}

}  // namespace kalvento::integrations::filling
