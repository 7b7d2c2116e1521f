#pragma once

// What a native server adds to the runtime. Its identity is the pharmacy
// binding the server management records (not a set-up record), read under
// the server's one data-retrieval gate; the set-up connection reads the
// partner settings from the same records; the info route answers from the
// accepted binding; and the console reads the partner data of the pharmacy
// the server serves (its mail templates and its change feed) and the
// pharmacy master data the server holds.

#include <memory>
#include <string>

#include "app/connections/refresh_wiring.h"
#include "internal/httpapi/console/console.h"
#include "internal/httpapi/info/info.h"
#include "internal/httpapi/options.h"
#include "internal/integrations/telemedicine/contract.h"
#include "internal/platform/imagefetch/imagefetch.h"
#include "internal/services/network/networkpairing/clients.h"
#include "internal/services/partnerconnections/setup_connection.h"
#include "internal/services/server/serverinstallation/installation_identity.h"
#include "internal/services/server/servermanagement/data_gate.h"
#include "internal/services/server/servermanagement/pharmacy.h"
#include "internal/services/server/servermanagement/state.h"
#include "internal/store/changefeed/tracker.h"
#include "internal/store/store.h"

namespace kalvento::app::wiring {

struct NativeServerParts {
  std::shared_ptr<const servermanagement::ReadRepository> records{};
  std::shared_ptr<servermanagement::DataGate> gate{};
  // Native: the binding over the records.
  std::shared_ptr<installation::InstallationIdentitySource> identity{};
  // The set-up connection's reader of the management state.
  std::shared_ptr<services::partnerconnections::ServerManagementReader> management{};
};

NativeServerParts OpenNativeServerParts(std::shared_ptr<store::Store> st);

// The server's partner-data retrieval: the native identity, the binding and
// the data gate.
app::connections::DataRetrieval NativeRetrieval(const NativeServerParts& parts,
                                                installation::InstallationPharmacies pharmacies);

// The binding as the installation identity reads it.
std::shared_ptr<installation::BoundReader> NativeBindingOf(
    std::shared_ptr<const servermanagement::ReadRepository> records);

// The info route's facts on a native server: the accepted binding's, so
// internal.unavailable before the first binding; a session of another
// pharmacy is authz.forbidden. source: the shop source the info names.
httpapi::info::FactsFunc NativeFacts(
    std::shared_ptr<installation::InstallationIdentitySource> identity, std::string source);

struct ServerConsoleSources {
  std::shared_ptr<store::Store> store{};
  // The partner's mail templates; none leaves the console's list unavailable.
  std::shared_ptr<::kalvento::integrations::telemedicine::MailTemplateSource> templates{};
  // Asks the partner platform for the pharmacy's data.
  servermanagement::PharmacyProbe probe{};
  // Fetches the logo the pharmacy's data name; the guarded public fetch
  // when absent.
  std::function<errs::Result<imagefetch::Image>(const ctx::Context&, std::string_view)>
      logo_fetch{};
};

// The server's pharmacy master data: the partner probe and the guarded logo
// fetch, under the gate.
std::shared_ptr<servermanagement::Pharmacy> ServerPharmacyOf(const NativeServerParts& parts,
                                                             const ServerConsoleSources& in);

// Fills the console's partner-data sources: the mail templates and the
// server's pharmacy master data.
void AddServerConsoleSources(httpapi::console::Sources& o, const NativeServerParts& parts,
                             const ServerConsoleSources& in);

// The console's change feed over the tracker, with the paired
// workstations' presence on it: an admission that brings a workstation
// online or reports another version, and a read of the feed that finds
// one gone quiet, publish "clients" for its pharmacy, so that an open list
// of the workstations reloads. Without clients the feed carries no
// presence.
void AddServerConsoleFeed(httpapi::console::Sources& o, const NativeServerParts& parts,
                          std::shared_ptr<store::changefeed::Tracker> tracker,
                          const std::shared_ptr<networkpairing::Clients>& clients);

}  // namespace kalvento::app::wiring
