#pragma once

// The filling lots as stored snapshots, one per catalogue product and
// dashboard account, so that the filling bench never waits for the
// dashboard: reads answer from the store alone, and a background pass reads
// every product's lots, stalest first, resuming where an interrupted pass
// stopped. The resume point lives in memory per pharmacy and account and is
// lost on restart; the snapshots persist. Any number of tasks may use the
// cache; passes of one pharmacy are coalesced into one.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/domain/inventory/sources.h"
#include "internal/integrations/filling/sources.h"
#include "internal/integrations/foreignsnapshots/payloads.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/singleflight/singleflight.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::filling {

// The identity of the dashboard account a pharmacy's user-interface
// snapshots belong to; its failures are the caller's (no credential source,
// a dashboard that is not configured).
using UISnapshotIdentityFunc =
    std::function<errs::Result<sourceid::Digest>(const ctx::Context&, const tenant::ID&)>;

// The digest one product's lots are stored under: kind "filling-lots" over
// the account's identity in hexadecimal, the kind's wire name and the
// product id.
sourceid::Digest FillingLotIdentity(const sourceid::Scope& scope, const sourceid::Digest& account,
                                    domain::inventory::Kind kind, std::string_view product_id);

// The stored payload of the kind under the digest: data.snapshot_cold
// without store or snapshot; a payload that does not read strictly is
// internal.error; other load failures unchanged.
template <class T>
errs::Result<T> ReadUISnapshot(const ctx::Context& c,
                               const foreignsnapshots::ForeignSnapshotStore* store,
                               const tenant::ID& tenant, foreignsnapshots::Key kind,
                               const sourceid::Digest& digest) {
  if (!store) return errs::Fail(apperr::New("data.snapshot_cold"));
  KV_ASSIGN_OR_RETURN(auto snapshot, store->Load(c, tenant, kind, digest));
  if (!snapshot) return errs::Fail(apperr::New("data.snapshot_cold"));
  return foreignsnapshots::DecodeForeignPayload<T>(kind, snapshot->payload);
}

// The stored lots under the digest, read as every user-interface snapshot
// is.
inline errs::Result<foreignsnapshots::FillingProductSnapshot> ReadFillingLots(
    const ctx::Context& c, const foreignsnapshots::ForeignSnapshotStore* snapshots,
    const tenant::ID& pharmacy, const sourceid::Digest& digest) {
  return ReadUISnapshot<foreignsnapshots::FillingProductSnapshot>(
      c, snapshots, pharmacy, foreignsnapshots::Key::kFillingLots, digest);
}

struct CachedFillingOptions {
  // The live dashboard source whose catalogue and lot source the cache
  // uses; required.
  std::shared_ptr<DashboardFilling> source{};
  // The user-interface identity of the pharmacy's dashboard account.
  UISnapshotIdentityFunc identity{};
  // Keys the lot identities.
  sourceid::Scope scope{};
  // May be absent: reads are then cold and passes store nothing.
  std::shared_ptr<const foreignsnapshots::ForeignSnapshotStore> snapshots{};
  clock::NowFunc now{};
};

// The request path never reaches the partner: the local view is the cache
// itself.
class CachedFilling final : public SelfLocalFilling<CachedFilling> {
 public:
  explicit CachedFilling(CachedFillingOptions options) : options_(std::move(options)) {}

  // The dashboard catalogue as it stands (no refresh), once the account's
  // identity is known.
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> Snapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  // The product's stored lots: request.invalid_parameter for a bad query,
  // resource.not_found outside the catalogue, data.snapshot_cold when no
  // lots are stored (or the stored ones lack a fetch time or rows).
  errs::Result<std::vector<domain::inventory::Batch>> Batches(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::inventory::BatchQuery& query) override;

  // One pass over the pharmacy's catalogue, shared by concurrent callers.
  // Products are read stalest first (never fetched first), starting at the
  // product an interrupted pass had not finished. A product's failed lot
  // read keeps its stored lots and the pass goes on; a failed store ends the
  // pass; the failures are returned joined. Credentials that change during
  // the pass end it at once with order.source_mismatch, storing nothing
  // more; a context that ends stops before the next product.
  errs::Result<void> Refresh(const ctx::Context& c, const tenant::ID& pharmacy);
  bool RefreshRunning(const tenant::ID& pharmacy) const { return flight_.InFlight(pharmacy); }

  // The stock key the next pass starts at; none when no pass was cut
  // short for this pharmacy and account.
  std::optional<std::string> Cursor(const tenant::ID& pharmacy,
                                    const sourceid::Digest& account) const;

  const CachedFillingOptions& options() const { return options_; }
  // Tests only: the coalescing of passes.
  const singleflight::Group<tenant::ID, void>& flight() const { return flight_; }

 private:
  struct Scope {
    tenant::ID owner{};
    sourceid::Digest account{};
    friend bool operator==(const Scope&, const Scope&) = default;
  };
  struct ScopeHash {
    std::size_t operator()(const Scope& s) const noexcept;
  };

  errs::Result<void> RunPass(const ctx::Context& c, const tenant::ID& pharmacy);
  errs::Result<sourceid::Digest> Identity(const ctx::Context& c, const tenant::ID& pharmacy) const;
  // Empty key: the pass finished and the scope has no cursor.
  void RememberNext(const Scope& scope, const std::string& key);

  const CachedFillingOptions options_;
  singleflight::Group<tenant::ID, void> flight_;
  mutable sync::Mutex cursor_mu_;
  std::unordered_map<Scope, std::string, ScopeHash> cursor_ KV_GUARDED_BY(cursor_mu_);
};

// Where PutCachedFilling put its cache.
struct PlacedCache {
  // Null when nothing changed.
  std::shared_ptr<CachedFilling> cache{};
  // The set-up switch that now holds the cache as its live side; null where
  // the cache took the slot itself.
  std::shared_ptr<const SetupFilling> setup{};
};

// Puts a cache over the live dashboard filling in the slot, in its place or
// in place of the set-up switch's live side, as whoever filled the slot
// named them: live is the live dashboard filling (the slot's object or the
// switch's live side), setup the switch that is the slot's object (null:
// the slot holds none), both into the slot's object. No cache (nothing
// changed) when no live source is named. The options' source is live.
// Afterwards the slot holds the cache or the new switch, setup names that
// switch and live is null, a cache being no live source. The cache reads its lots past the live
// source's stock cache, so the slot's filling reports no change afterwards.
PlacedCache PutCachedFilling(std::shared_ptr<domain::inventory::FillingSource>& filling,
                             DashboardFilling*& live, const SetupFilling*& setup,
                             CachedFillingOptions options);

// The filling-lots stage of the refresh pass over the placed cache: the
// cache refreshed for each pharmacy it serves (through the set-up switch
// where it sits behind one, whose failure is returned); any other pharmacy,
// and every pharmacy when no cache was placed, succeeds at once.
using FillingRefreshFunc =
    std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&)>;
FillingRefreshFunc FillingLotsStage(PlacedCache placed);

}  // namespace kalvento::integrations::filling
