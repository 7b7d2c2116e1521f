#pragma once

// The three ways a pharmacy's shop integration runs (switched off, the
// platform's partner API, or the simulated shop with the demo pharmacy) and
// Open, which turns a pharmacy's shop configuration into its surfaces.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/inventory/catalog_cache.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/snapshots.h"
#include "internal/integrations/shop/surfaces.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/ossl/secret.h"

namespace date {
class time_zone;
}

namespace kalvento::integrations::shop {

enum class Mode : std::uint8_t {
  kNone = 0,  // only ever a Forced value: nothing forced
  kOff = 1,
  kPartnerAPI = 2,
  kSimulated = 3,
};
// "off", "partner-api", "simulated"; "" for every other value.
std::string_view String(Mode mode);

// One pharmacy's shop configuration, copied into Open.
struct Config {
  bool sync_disabled = false;
  // kNone, kPartnerAPI or kSimulated; kOff has no effect (switching off is
  // sync_disabled's job).
  shop::Mode forced = shop::Mode::kNone;
  std::string base_url{};
  // Blank after trimming counts as absent.
  ossl::SecretBytes api_key{};
  // How many days of finished orders the refresh pass lists; 0: all.
  OrderHistoryWindow order_history{};
  std::string catalog_path{};
  PartnerVersion api_version{};
  RehearsingFunc rehearsing{};
  std::shared_ptr<const httpx::RoundTripper> http{};
  // The partner client's pacing between requests and the clock its rate
  // budget reads (the two go together); empty: its own waiting and the
  // system clock.
  WaitFunc pace{};
  clock::NowFunc refresh_clock{};
  std::shared_ptr<OrderSnapshotStore> order_snapshot_store{};
  std::shared_ptr<domain::inventory::CatalogSnapshotStore> catalog_snapshot_store{};
  // Status writes are acknowledged without being sent.
  bool test_mode = false;
  // The pharmacy's zone, for the demo pharmacy's calendar dates of the
  // simulated mode; absent, the process's local zone.
  const date::time_zone* zone = nullptr;

  // Off when switched off; partner-api when forced so, even without a key
  // (Open then refuses, rather than silently showing the demo shop);
  // simulated when forced so; else partner-api with a key and simulated
  // without.
  shop::Mode Mode() const;
};

// What Open returns: the mode in every case, the surfaces when they could be
// built. In the simulated mode a failed catalogue warm-up returns the
// surfaces together with the error.
struct Opened {
  std::shared_ptr<Adapters> adapters{};
  shop::Mode mode = shop::Mode::kNone;
  errs::Error err{};
};

// The ports the partner integration's parts serve, as the partner mode hands
// them to the surfaces: the cache's reads, invalidation, mutations and
// targeted refresh, the client's cancelling, the order source's status
// mutation, the refresh passes and the office refreshes.
OrderSourceParts PortsOf(const PartnerParts& partner);

// Builds the sources of the configuration's mode and the surfaces over them.
// Nothing is asked of the platform; in the simulated mode the catalogue is
// read from its snapshot store, or refreshed from the demo products when
// none is stored, under a context the caller cannot cancel.
Opened Open(const tenant::ID& pharmacy, clock::NowFunc now, Config config);

}  // namespace kalvento::integrations::shop
