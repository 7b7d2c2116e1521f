/*
 * Opens the shop pool from one of two sources and spreads its ports over the integrations record.
 * A set-up record that owns the shop yields a pool that asks it for the configuration; otherwise
 * the key file and the environment's settings are read once and the pool's own mode decides what
 * follows. Both paths write the shop mode first and then hand the pool to the same filling step,
 * which depends on that order. Errors return before the record is touched.
 */
#include "app/connections/open_shop.h"

#include <string>
#include <utility>

#include "internal/integrations/shop/forced_mode.h"
#include "internal/integrations/shop/lookup.h"
#include "internal/integrations/shoppool/seams.h"
#include "internal/kernel/config/secret_file.h"

namespace kalvento::app::connections {

namespace partnerconnections = services::partnerconnections;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;

namespace {

// Whether the set-up record, not the environment, gives the shop
// connection.
bool SetupOwnsTheShop(const OpenShopOptions& options) {
  const partnerconnections::SetupConnection* setup = options.setup.get();
  if (setup == nullptr) return false;
  // A record that is neither native nor backed by a repository leaves the shop to the environment.
  // A native one wins whatever the shop settings say; one with just a repository wins if
  // SetupOwnsShop agrees for those settings.
  if (!setup->Native() && !setup->HasRepository()) return false;
  return setup->Native() || partnerconnections::SetupOwnsShop(options.shop);
}

void FillShop(Integrations& in, const std::shared_ptr<shoppool::ShopPool>& pool,
              bool simulated_startup) {
  using shoppool::Share;
  using shoppool::ShopPorts;
  const std::shared_ptr<ShopPorts> ports = shoppool::NewShopPorts(pool);
  in.shop_pool = pool;
  in.shop_ports = ports;
  in.orders = Share(ports, &ShopPorts::orders);
  in.office = Share(ports, &ShopPorts::office);
  // A plain pointer into the ports: it stays valid because the record also holds them in
  // shop_ports, so the two must be replaced together.
  in.office_snapshot = ports != nullptr ? &ports->office : nullptr;
  // The pool's office lists rows as read: it shares none and observes no
  // delivery options. The office cache, wired over it later, names both;
  // a pool opened again must not keep the pointers into an earlier one.
  in.office_shared = nullptr;
  in.office_options = nullptr;
  in.rooms = Share(ports, &ShopPorts::rooms);
  in.reservations = Share(ports, &ShopPorts::inventory);
  in.snapshot = Share(ports, &ShopPorts::analytics);
  in.order_cache = Share(ports, &ShopPorts::orders);
  in.catalogue = Share(ports, &ShopPorts::inventory);
  in.coverage = Share(ports, &ShopPorts::batch_production);
  in.coverage_preview =
      std::make_shared<shop::LocalBatchProductionAdapter>(Share(ports, &ShopPorts::local));
  in.shipments = Share(ports, &ShopPorts::shipments);
  // On the partner API these members are not assigned, so a fresh record keeps them null and
  // callers can test for null.
  if (simulated_startup) {
    in.batches = Share(ports, &ShopPorts::inventory);
    in.stock = Share(ports, &ShopPorts::stock);
    in.ranges = Share(ports, &ShopPorts::analytics);
    // The pool reads a range in one piece: no batches to continue.
    in.range_batches = nullptr;
    in.range_acknowledger = nullptr;
  }
  // Reads the mode from the record, so callers must set shop_mode before they call.
  if (in.shop_mode == shop::Mode::kPartnerAPI)
    in.office_invalidation = Share(ports, &ShopPorts::office);
}

}  // namespace

errs::Result<void> OpenShop(Integrations& in, OpenShopOptions options) {
  if (SetupOwnsTheShop(options)) {
    // The lambda below holds its own share of the record, because the pool can call it long after
    // the options are gone.
    std::shared_ptr<const partnerconnections::SetupConnection> setup = options.setup;
    KV_ASSIGN_OR_RETURN(
        std::shared_ptr<shoppool::ShopPool> pool,
        shoppool::ShopPool::New(
            {.traffic = in.traffic,
             .config_for = [setup](const ctx::Context& c,
                                   const tenant::ID& pharmacy) -> errs::Result<shop::Config> {
               // Runs again whenever the pool asks, so settings saved later can take effect
               // without opening the pool again.
               KV_ASSIGN_OR_RETURN(shop::Config config, setup->Shop(c, pharmacy));
               // Replaces the version from the settings, so the client agrees with the
               // shop_version stored in the record below.
               config.api_version = shop::PartnerVersion{};
               return config;
             },
             .single = true,
             .now = options.now,
             .zone = options.zone,
             .snapshots = options.snapshots,
             .scope = options.scope,
             .http = options.http,
             .pace = options.pace}));
    in.shop_mode = shop::Mode::kPartnerAPI;
    in.shop_version = shop::PartnerVersion{};
    FillShop(in, pool, /*simulated_startup=*/false);
    return {};
  }

  KV_ASSIGN_OR_RETURN(ossl::SecretBytes key, config::ReadSecretFile(options.shop.api_key_file,
                                                                    "KALVENTO_SHOP_API_KEY_FILE"));
  KV_ASSIGN_OR_RETURN(const shop::Mode forced, shop::ForcedShopMode(options.shop.mode));
  shop::Config config{.sync_disabled = options.shop.disabled,
                      .forced = forced,
                      .base_url = options.shop.base_url,
                      .api_key = std::move(key),
                      .catalog_path = options.shop.catalog_path};
  KV_ASSIGN_OR_RETURN(shoppool::OpenedPool opened,
                      shoppool::NewShopPool({.traffic = in.traffic,
                                             .config = std::move(config),
                                             .owner = options.pharmacy,
                                             .now = options.now,
                                             .zone = options.zone,
                                             .snapshots = options.snapshots,
                                             .scope = options.scope,
                                             .http = options.http,
                                             .pace = options.pace}));
  // Mode and version are stored before the pool is checked, so a record without a pool still tells
  // its mode.
  in.shop_mode = opened.mode;
  in.shop_version = shop::PartnerVersion{};
  // No pool is a success, not an error: the seams keep what they held.
  if (!opened.pool) return {};
  FillShop(in, opened.pool, opened.mode == shop::Mode::kSimulated);
  return {};
}

}  // namespace kalvento::app::connections
