#include "app/wiring/server_management_parts.h"

#include <optional>
#include <utility>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/accounts/client.h"
#include "internal/services/server/servermanagement/bound.h"

namespace kalvento::app::wiring {
namespace {

namespace sm = servermanagement;

errs::Result<std::shared_ptr<const accounts::Client>> StandardAccountClient(
    accounts::Config config) {
  KV_ASSIGN_OR_RETURN(accounts::Client client, accounts::Client::New(std::move(config)));
  return std::make_shared<const accounts::Client>(std::move(client));
}

}  // namespace

networkpairing::BoundTenantReader BoundTenantOf(std::shared_ptr<const sm::ReadRepository> records) {
  return [records = std::move(records)](
             const ctx::Context& c) -> errs::Result<std::optional<tenant::ID>> {
    KV_ASSIGN_OR_RETURN(const sm::LoadedInstallation read, sm::LoadBound(c, records.get()));
    if (!read.bound) return std::optional<tenant::ID>();
    return std::optional<tenant::ID>(read.installation.tenant);
  };
}

errs::Result<ServerManagementParts> OpenServerManagement(ServerManagementInputs in,
                                                         const logx::Logger& log) {
  if (in.native == nullptr || in.store == nullptr) {
    return errs::Fail(errs::New("app: server management needs a native server"));
  }
  ServerManagementParts parts;
  KV_ASSIGN_OR_RETURN(parts.service, sm::New(*in.store, ossl::RandomBytes, clock::Now, in.partner,
                                             BoundTenantOf(in.native->records)));
  parts.service->SetDataGate(in.native->gate);
  KV_ASSIGN_OR_RETURN(parts.sessions, serveradmin::NewSessions(clock::Now, ossl::RandomBytes));
  sm::PairingClientBuilder build = in.build_client ? in.build_client : StandardAccountClient;
  auto pairing = sm::NewPairing(*in.store, in.account_origin, std::move(build), parts.sessions,
                                clock::Now, ossl::RandomBytes);
  if (pairing) {
    parts.pairing = std::move(*pairing);
    parts.pairing->SetDataGate(in.native->gate);
  } else {
    log.Warn("app: workstations cannot pair with this server", "origin", in.account_origin, "error",
             pairing.error().Message());
  }
  return parts;
}

}  // namespace kalvento::app::wiring
