/*
 * Binds pharmacies to opened shop adapters and keeps one set for each. A binding builds the
 * configuration, fingerprints it, and then either returns the held set or completes the client and
 * opens a new one. The mutex guards the owner, the held sets and their fingerprints; the test-mode
 * function sits outside it and has to be installed before concurrent use. The start-up path works
 * with one fixed configuration and binds a known owner at once.
 */
#include "internal/integrations/shoppool/pool.h"

#include <string>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"

namespace kalvento::integrations::shoppool {

sourceid::Digest ShopConfigFingerprint(const sourceid::Scope& scope, const shop::Config& config) {
  const std::string history = std::to_string(config.order_history.days());
  return scope.Sum("shop", shop::String(config.Mode()), config.sync_disabled ? "true" : "false",
                   shop::String(config.forced), config.base_url, config.api_key.view(),
                   config.catalog_path, config.api_version.String(), history);
}

// options_ is declared before owner_ and so is initialised first; owner_ must read the member,
// since the parameter has been moved from. test_mode_ points to an empty function from the start,
// so it can be dereferenced before a test mode is installed.
ShopPool::ShopPool(ShopPoolOptions options)
    : options_(std::move(options)),
      test_mode_(std::make_shared<shop::RehearsingFunc>()),
      owner_(options_.owner) {}

errs::Result<std::unique_ptr<ShopPool>> ShopPool::New(ShopPoolOptions options) {
  if (!options.now) return errs::Fail(errs::New("app: the shop pool needs a clock"));
  if (!options.scope.Valid())
    return errs::Fail(errs::New("app: the shop pool needs a source scope"));
  return std::unique_ptr<ShopPool>(new ShopPool(std::move(options)));
}

tenant::ID ShopPool::Owner() const {
  sync::MutexLock lock(mu_);
  return owner_;
}

errs::Result<bool> ShopPool::Rehearsing(const ctx::Context& c, const tenant::ID& pharmacy) const {
  if (!*test_mode_) return false;
  return (*test_mode_)(c, pharmacy);
}

errs::Result<shop::OrderHistoryWindow> ShopPool::OrderHistory(const ctx::Context& c,
                                                              const tenant::ID& pharmacy) {
  // Reads the configuration without binding the pharmacy or taking the lock.
  if (!options_.config_for) return options_.config.order_history;
  KV_ASSIGN_OR_RETURN(const shop::Config config, options_.config_for(c, pharmacy));
  return config.order_history;
}

void ShopPool::RouteClient(shop::Config& config) const {
  if (!options_.traffic) return;
  // A given transport keeps the partner limit per request; without one the
  // pinned client stands in.
  std::optional<partner::Client> client;
  if (config.http) client = partner::Client{config.http, partner::kPartnerRequestTimeout};
  config.http = partner::ThroughPartnerTransport(std::move(client), options_.traffic).transport;
  // The bulk runs pace by the traffic's clock, their waits and their rate
  // budget alike.
  if (!config.pace && options_.traffic->clock) {
    // A pace already set wins, and refresh_clock is then left alone too. BoundAdapters fills in
    // the pool's own pace first, so the traffic's clock is used only when neither names one.
    config.pace = [clock = options_.traffic->clock](
                      const ctx::Context& c, std::chrono::nanoseconds d) -> errs::Result<void> {
      if (errs::Error err = clock->Sleep(c, d)) return errs::Fail(err);
      return {};
    };
    config.refresh_clock = [clock = options_.traffic->clock] { return clock->Now(); };
  }
}

errs::Result<ShopBinding> ShopPool::BoundAdapters(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) {
  if (pharmacy.IsZero()) return errs::Fail(apperr::New("tenant.unknown"));
  // Held until the set is stored, so two first bindings of one pharmacy cannot both open adapters.
  sync::MutexLock lock(mu_);
  if (options_.single && !owner_.IsZero() && pharmacy != owner_) {
    return errs::Fail(
        apperr::New("internal.unavailable")
            .Wrap(errs::New(format::Sprintf("app: this installation has no shop for pharmacy %s",
                                            pharmacy.String()))));
  }
  shop::Config config = options_.config;
  if (options_.config_for) {
    KV_ASSIGN_OR_RETURN(config, options_.config_for(c, pharmacy));
  }
  // Captures the shared function holder, not the function, so adapters opened before SetTestMode
  // still see the mode installed later. NewShopPool binds its owner that early.
  config.rehearsing = [test_mode = test_mode_](const ctx::Context& rc,
                                               const tenant::ID& p) -> errs::Result<bool> {
    if (!*test_mode) return false;
    return (*test_mode)(rc, p);
  };
  if (config.zone == nullptr) config.zone = options_.zone;
  // Must come before the configuration is moved into Open; it also ties the snapshot store to this
  // configuration.
  const sourceid::Digest fingerprint = ShopConfigFingerprint(options_.scope, config);
  if (options_.snapshots) {
    auto bound =
        std::make_shared<foreignsnapshots::BoundShopSnapshotStore>(options_.snapshots, fingerprint);
    config.order_snapshot_store = bound;
    config.catalog_snapshot_store = bound;
  }

  if (auto held = built_.find(pharmacy); held != built_.end()) {
    auto known = fingerprints_.find(pharmacy);
    // Without config_for the configuration cannot change, so a held set always fits. With it, a
    // set opened under digest A is reused while the reading gives A; a reading that gives B falls
    // through and opens anew.
    if (!options_.config_for || (known != fingerprints_.end() && known->second == fingerprint)) {
      return ShopBinding{.adapters = held->second, .identity = fingerprint, .mode = config.Mode()};
    }
  }

  // The transport has to be filled in before RouteClient, which wraps whatever config.http holds.
  if (!config.http) config.http = options_.http;
  if (!config.pace) config.pace = options_.pace;
  RouteClient(config);
  shop::Opened opened = shop::Open(pharmacy, options_.now, std::move(config));
  if (opened.err) return errs::Fail(opened.err);
  if (!opened.adapters) return errs::Fail(apperr::New("internal.unavailable"));

  // Claimed only after a successful opening, so a failed first binding leaves the pool open to
  // another pharmacy.
  if (options_.single && owner_.IsZero() && !pharmacy.IsVododediStaging()) owner_ = pharmacy;
  // Replaces an older set only now, so a failed reopening leaves the old entry and its fingerprint
  // in place. Callers still holding the old set keep it alive.
  built_[pharmacy] = opened.adapters;
  if (options_.config_for) fingerprints_[pharmacy] = fingerprint;
  return ShopBinding{.adapters = opened.adapters, .identity = fingerprint, .mode = opened.mode};
}

errs::Result<std::shared_ptr<shop::Adapters>> ShopPool::Adapters(const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(ShopBinding binding, BoundAdapters(ctx::Background(), pharmacy));
  return std::move(binding.adapters);
}

errs::Result<OpenedPool> NewShopPool(ShopPoolOptions options) {
  const shop::Mode mode = options.config.Mode();
  if (mode == shop::Mode::kOff) return OpenedPool{.mode = shop::Mode::kOff};
  if (mode == shop::Mode::kPartnerAPI && options.owner.IsZero()) {
    return errs::Fail(errs::New(std::string(kLiveShopNeedsPharmacy)));
  }
  options.config_for = nullptr;
  // An empty owner gives a pool that serves every pharmacy from the one configuration, not one
  // waiting to be claimed.
  options.single = !options.owner.IsZero();
  // Copied out because options is moved into the pool on the next line.
  const tenant::ID owner = options.owner;
  KV_ASSIGN_OR_RETURN(std::unique_ptr<ShopPool> pool, ShopPool::New(std::move(options)));
  if (!owner.IsZero()) {
    KV_TRY(pool->BoundAdapters(ctx::Background(), owner));
  }
  return OpenedPool{.pool = std::move(pool), .mode = mode};
}

}  // namespace kalvento::integrations::shoppool
