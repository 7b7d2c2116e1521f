#pragma once

// Opening the shop at start-up: the set-up pool when the set-up record
// owns the shop connection, else the start-up pool from the environment's
// shop settings; then the integrations record's shop members.

#include <memory>

#include "app/connections/integrations.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/kernel/config/config.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/services/partnerconnections/setup_connection.h"

namespace kalvento::app::connections {

struct OpenShopOptions {
  // The installation's pharmacy; may be empty.
  tenant::ID pharmacy{};
  clock::NowFunc now{};
  // Absent: the start-up settings alone decide.
  std::shared_ptr<const services::partnerconnections::SetupConnection> setup{};
  std::shared_ptr<const integrations::foreignsnapshots::ForeignSnapshotStore> snapshots{};
  // KALVENTO_SHOP_DISABLED, _MODE, _BASE_URL, _CATALOG_PATH and
  // _API_KEY_FILE.
  config::ShopConfig shop{};
  // The pharmacies' zone, for the simulated shop.
  const date::time_zone* zone = nullptr;
  // Keys the shop configuration fingerprints.
  sourceid::Scope scope{};
  // The partner client's transport; absent: the guarded one.
  std::shared_ptr<const httpx::RoundTripper> http{};
  // The partner client's pacing between requests; absent: its own waiting.
  // Only tests pass one.
  integrations::shop::WaitFunc pace{};
};

// Fills the shop members of the record: shop mode and version, the pool,
// and the seams in the members each kind of pool serves. Without a pool
// (the shop is off) only the mode is set. The key file's and the forced
// mode's failures, the live shop without a pharmacy and the owner's first
// binding failure stop the opening.
errs::Result<void> OpenShop(Integrations& integrations, OpenShopOptions options);

}  // namespace kalvento::app::connections
