#pragma once

// The foreign systems of one runtime, opened in a fixed order: which
// pharmacy the installation serves (refusing a configured one that
// contradicts the set-up record), the demonstration seams, the shop, the
// telemedicine dashboard, the shop over the dashboard, the cancellation
// routing, the carrier and the release. Printers, the balance and the card
// station are the workstation's and are opened beside the handler's
// options, never on a native server.

#include <memory>
#include <string>
#include <string_view>

#include "app/connections/integrations.h"
#include "app/wiring/release_open.h"
#include "internal/integrations/office/cache.h"
#include "internal/integrations/release/open.h"
#include "internal/kernel/config/config.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/services/partnerfreshness/refresh_parts.h"

namespace date {
class time_zone;
}
namespace kalvento::setup {
class Repository;
}
namespace kalvento::repository::settings {
class Repository;
}
namespace kalvento::store {
class Store;
}
namespace kalvento::store::lease {
class Records;
}
namespace kalvento::integrations::foreignsnapshots {
class ForeignSnapshotStore;
}
namespace kalvento::app::installation {
class InstallationIdentitySource;
}  // namespace kalvento::app::installation

namespace kalvento::services::partnerconnections {
class SetupConnection;
class ServerManagementReader;
}  // namespace kalvento::services::partnerconnections

namespace kalvento::app::wiring {

struct IntegrationsInputs {
  // The integration settings (KALVENTO_PHARMACY, the shop, telemedicine,
  // carrier and release sections).
  config::Integrations integrations{};
  // A demonstration requested at start (the set-up record's mark counts as
  // well).
  bool demo_requested = false;
  std::shared_ptr<const partner::VododediTraffic> traffic{};
  clock::NowFunc now{};
  const date::time_zone* location = nullptr;
  std::shared_ptr<integrations::foreignsnapshots::ForeignSnapshotStore> snapshots{};
  std::shared_ptr<const setup::Repository> setup{};
  // A non-native source over the set-up repository when absent.
  std::shared_ptr<installation::InstallationIdentitySource> identity{};
  std::shared_ptr<repository::settings::Repository> settings{};
  std::shared_ptr<store::lease::Records> lease_records{};
  // Keys the shop and dashboard digests.
  sourceid::Scope scope{};
  // The release key (read while opening) and the sign-in service's
  // re-authentication (optional) of the release.
  std::string_view station_key{};
  std::shared_ptr<signin::AccountSource> reauth{};
  // A native server's management state, which its set-up connection reads.
  std::shared_ptr<services::partnerconnections::ServerManagementReader> management{};
};

// The configured pharmacy: none for a blank text, else the parsed tenant id
// ("KALVENTO_PHARMACY: <cause>" when it does not parse).
errs::Result<tenant::ID> ConfiguredPharmacy(std::string_view text);

struct OpenedIntegrations {
  app::connections::Integrations record{};
  // The set-up connection the record's parts read.
  std::shared_ptr<services::partnerconnections::SetupConnection> connection{};
  // The persisted order history of the live shop; none elsewhere.
  std::shared_ptr<domain::analytics::HistoryProgressSource> history{};
  // The user-interface snapshots' parts of the freshness answer.
  services::partnerfreshness::PartsFunc ui_parts{};
  // The release adapters and whether anybody can approve a release.
  OpenedRelease release{};
  // The store the shop's order caches persist through, whose order-change
  // hook the office cache takes, and the office's delivery source over the
  // record's shop and dashboard (none without a shop).
  std::shared_ptr<integrations::foreignsnapshots::ForeignSnapshotStore> snapshots{};
  integrations::office::OfficeDeliverySource office_deliveries{};
};

// Opens the foreign systems; every failure stops the start-up.
errs::Result<OpenedIntegrations> OpenIntegrations(const ctx::Context& c,
                                                  const IntegrationsInputs& in);

// What the process log is told of the release beside the record.
struct ReleaseFacts {
  ::kalvento::integrations::release::Mode mode = ::kalvento::integrations::release::Mode::kUnset;
  // Somebody can approve a release.
  bool approves = false;
};

// The devices this process drives itself that are its own simulators (a
// native server drives none).
struct DeviceFacts {
  bool printer_simulated = false;
  bool card_reader_simulated = false;
};
// The simulated devices the settings ask for: the printing mode
// "simulated" or a word no mode has (which runs the simulator too), the
// card station "simulated"; a demonstration's empty settings are simulated.
DeviceFacts DeviceFactsOf(const config::Config& config, bool native);

// One line naming the foreign systems: a WARN listing the simulated ones,
// and saying only of those that nothing they show is real, when there are
// any, else an INFO.
void Announce(const app::connections::Integrations& record, const ReleaseFacts& release,
              const DeviceFacts& devices, const logx::Logger& log);

// The info route's shop source: "partner-api", "demo" for the simulated
// shop, else "off".
std::string ShopSource(::kalvento::integrations::shop::Mode mode);

// What the composition root opens the foreign systems with.
struct ForeignSystemsParts {
  const config::Config* config = nullptr;
  // A native server drives no devices of its own.
  bool native = false;
  std::shared_ptr<store::Store> store{};
  // The housekeeping view of store's guard, where the leases are written;
  // null for a store without a latch, whose own documents are used.
  store::Documents* housekeeping = nullptr;
  std::shared_ptr<const partner::VododediTraffic> traffic{};
  std::shared_ptr<const setup::Repository> setup{};
  std::shared_ptr<installation::InstallationIdentitySource> identity{};
  std::shared_ptr<repository::settings::Repository> settings{};
  const date::time_zone* location = nullptr;
  logx::Logger log{};
  std::string_view station_key{};
  std::shared_ptr<signin::AccountSource> reauth{};
  std::shared_ptr<services::partnerconnections::ServerManagementReader> management{};
};

// The snapshot store, the lease records and the digest scope over the
// store and the master key, then OpenIntegrations and Announce.
errs::Result<OpenedIntegrations> OpenForeignSystems(const ctx::Context& c,
                                                    const ForeignSystemsParts& parts);

}  // namespace kalvento::app::wiring
