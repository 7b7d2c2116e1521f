#pragma once

// The server management of a native server as its console and its network
// runtime share it: the management service with its paired-workstation
// list, the administrator's console sessions, and the pairing service over
// the account service the pharmacy's workstations use. The console lists
// and approves pairing candidates and revokes workstations through these,
// and the network runtime admits workstations and serves their pairing
// through the same objects, so a revocation in the console ends that
// workstation's requests in flight.

#include <memory>
#include <string>

#include "app/wiring/native_server_parts.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/server/serveradmin/sessions.h"
#include "internal/services/server/servermanagement/pairing.h"
#include "internal/services/server/servermanagement/service.h"
#include "internal/store/store.h"

namespace kalvento::setup {
class PartnerVerification;
}

namespace kalvento::app::wiring {

struct ServerManagementParts {
  std::shared_ptr<servermanagement::Service> service{};
  std::shared_ptr<serveradmin::Sessions> sessions{};
  // None when the configured account-service origin breaks the pairing's
  // origin rule (a path, a query, plain http): no workstation can pair then.
  std::shared_ptr<servermanagement::Pairing> pairing{};
};

struct ServerManagementInputs {
  std::shared_ptr<store::Store> store{};
  const NativeServerParts* native = nullptr;
  // The set-up's check of partner credentials.
  std::shared_ptr<setup::PartnerVerification> partner{};
  // The account service the pharmacy's workstations use.
  std::string account_origin{};
  // Builds its clients; accounts::Client::New when absent.
  servermanagement::PairingClientBuilder build_client{};
};

// The pharmacy the management's binding names, none while unbound.
networkpairing::BoundTenantReader BoundTenantOf(
    std::shared_ptr<const servermanagement::ReadRepository> records);

// The parts under the native server's data gate; a part that cannot be
// built fails the whole, except the pairing (logged, then none).
errs::Result<ServerManagementParts> OpenServerManagement(ServerManagementInputs in,
                                                         const logx::Logger& log);

}  // namespace kalvento::app::wiring
