#pragma once

// The one way from the domain to the shop platform's adapters: per
// pharmacy one adapter set, opened on its first binding from that
// pharmacy's shop configuration. In the set-up pool the configuration is
// read afresh on every binding and a changed one (by its fingerprint)
// opens a new adapter set; the replaced one is dropped, not closed.
//
// The pool lives for the whole process and is shared by every task. One
// mutex serialises the bindings, configuration read and opening
// included; the adapters' own work runs after it is released.

#include <functional>
#include <memory>
#include <unordered_map>

#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/integrations/partner/partner.h"
#include "internal/integrations/shop/modes.h"
#include "internal/integrations/shop/surfaces.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shoppool {

// A pharmacy's shop configuration, read on each binding.
using ShopConfigFunc =
    std::function<errs::Result<shop::Config>(const ctx::Context&, const tenant::ID&)>;

// The fingerprint of a shop configuration: the keyed digest of kind "shop"
// over its effective mode, switch, forced mode, base URL, key, catalogue
// path, partner version and history days. The client, the snapshot stores
// and the test-mode switches play no part.
sourceid::Digest ShopConfigFingerprint(const sourceid::Scope& scope, const shop::Config& config);

// A pharmacy bound to its adapters.
struct ShopBinding {
  std::shared_ptr<shop::Adapters> adapters{};
  // The fingerprint of the configuration it was bound with.
  sourceid::Digest identity{};
  shop::Mode mode = shop::Mode::kNone;
};

// What makes a pool.
struct ShopPoolOptions {
  // When present, every opened adapter set speaks through it.
  std::shared_ptr<const partner::VododediTraffic> traffic{};
  // The base copy of every binding's configuration.
  shop::Config config{};
  // The per-pharmacy configuration of the set-up pool; absent in the
  // start-up pool.
  ShopConfigFunc config_for{};
  // The pharmacy the pool serves; empty until the first binding claims it.
  tenant::ID owner{};
  // The pool serves one pharmacy only.
  bool single = false;
  clock::NowFunc now{};
  // The pharmacies' zone; the simulated shop needs it.
  const date::time_zone* zone = nullptr;
  // Persisted order and catalogue snapshots; absent: memory only.
  std::shared_ptr<const foreignsnapshots::ForeignSnapshotStore> snapshots{};
  // Keys the configuration fingerprints; required.
  sourceid::Scope scope{};
  // The transport of a configuration that names none; absent: the guarded
  // partner client.
  std::shared_ptr<const httpx::RoundTripper> http{};
  // The partner client's pacing of a configuration that names none; absent:
  // the client's own waiting. Tests pass one that does not wait.
  shop::WaitFunc pace{};
};

class ShopPool final {
 public:
  // Refuses a pool without clock or source scope.
  static errs::Result<std::unique_ptr<ShopPool>> New(ShopPoolOptions options);

  // The pharmacy's adapters: tenant.unknown for an empty pharmacy,
  // internal.unavailable for another pharmacy than the owner of a
  // single pool, the configuration's and the opening's failures unchanged
  // (nothing is kept, the next binding tries again), internal.unavailable
  // for a configuration whose shop is off.
  errs::Result<ShopBinding> BoundAdapters(const ctx::Context& c, const tenant::ID& pharmacy);
  // BoundAdapters under a background context, adapters only.
  errs::Result<std::shared_ptr<shop::Adapters>> Adapters(const tenant::ID& pharmacy);
  // The history window of the pharmacy's configuration.
  errs::Result<shop::OrderHistoryWindow> OrderHistory(const ctx::Context& c,
                                                      const tenant::ID& pharmacy);
  // The pharmacy's demonstration mode; false while none is installed.
  errs::Result<bool> Rehearsing(const ctx::Context& c, const tenant::ID& pharmacy) const;

  // Installs the demonstration mode; called once by the composition root
  // before any cycle or request starts, and read without a lock after.
  void SetTestMode(shop::RehearsingFunc test_mode) { *test_mode_ = std::move(test_mode); }

  // The owner; empty while a single pool is unclaimed.
  tenant::ID Owner() const;

 private:
  explicit ShopPool(ShopPoolOptions options);

  // The opened configuration's client: through the partner transport when
  // there is traffic.
  void RouteClient(shop::Config& config) const;

  const ShopPoolOptions options_;
  // Shared with every opened configuration's rehearsal check, which may
  // outlive a binding.
  const std::shared_ptr<shop::RehearsingFunc> test_mode_;

  mutable sync::Mutex mu_;
  tenant::ID owner_ KV_GUARDED_BY(mu_);
  std::unordered_map<tenant::ID, std::shared_ptr<shop::Adapters>> built_ KV_GUARDED_BY(mu_);
  std::unordered_map<tenant::ID, sourceid::Digest> fingerprints_ KV_GUARDED_BY(mu_);
};

// The live shop without its pharmacy.
inline constexpr std::string_view kLiveShopNeedsPharmacy =
    "app: the live shop needs the pharmacy its Partner API key belongs to (KALVENTO_PHARMACY); a "
    "key is issued per pharmacy and there is no shared one";

// A start-up pool and its mode; no pool in mode "off". The live shop
// without an owner is refused with kLiveShopNeedsPharmacy; with an owner,
// the owner is bound at once and its failure fails the opening.
struct OpenedPool {
  std::shared_ptr<ShopPool> pool{};
  shop::Mode mode = shop::Mode::kNone;
};
errs::Result<OpenedPool> NewShopPool(ShopPoolOptions options);

}  // namespace kalvento::integrations::shoppool
