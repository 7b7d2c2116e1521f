#include "app/wiring/server_console.h"

#include <utility>

#include "app/connections/catalogue_lists.h"
#include "app/wiring/server_console_sources.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/accounts/client.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/server/serveradmin/sessions.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/services/server/servermanagement/pairing.h"
#include "internal/services/server/servermanagement/service.h"
#include "internal/services/server/servermanagement/shared_settings.h"

namespace kalvento::app::wiring {
namespace {

namespace sm = servermanagement;

errs::Result<std::string> Entropy(std::size_t n) { return ossl::RandomBytes(n); }

errs::Result<std::shared_ptr<const accounts::Client>> PairingClient(accounts::Config config) {
  KV_ASSIGN_OR_RETURN(accounts::Client client, accounts::Client::New(std::move(config)));
  return std::make_shared<const accounts::Client>(std::move(client));
}

// The server connection document for now and the installation's
// demonstration flag.
httpapi::console::ServerConnectionExporter ExporterOf(const bootstrap::ServerListener& listener,
                                                      std::shared_ptr<sm::Service> service) {
  return
      [listener, service = std::move(service)](const ctx::Context& c) -> errs::Result<std::string> {
        if (errs::Error ended = c.Err()) return errs::Fail(ended);
        KV_ASSIGN_OR_RETURN(const sm::Configuration configuration, service->Load(c));
        return bootstrap::ExportServerConnectionMode(listener, clock::Now(), configuration.demo);
      };
}

}  // namespace

errs::Result<httpx::Handler> NewServerConsole(ServerConsoleInputs in,
                                              const httpapi::Options& options) {
  if (in.native == nullptr || in.config == nullptr || !in.config->NativeServer()) {
    return errs::Fail(errs::New("app: the server console needs a native server"));
  }
  const NativeServerParts& native = *in.native;
  const Records records = native.records;
  networkpairing::BoundTenantReader bound =
      [records](const ctx::Context& c) -> errs::Result<std::optional<tenant::ID>> {
    KV_ASSIGN_OR_RETURN(const sm::LoadedInstallation read, sm::LoadBound(c, records.get()));
    if (!read.bound) return std::optional<tenant::ID>();
    return std::optional<tenant::ID>(read.installation.tenant);
  };
  KV_ASSIGN_OR_RETURN(std::shared_ptr<sm::Service> service,
                      sm::New(in.store, Entropy, clock::Now, in.partner, std::move(bound)));
  service->SetDataGate(native.gate);
  KV_ASSIGN_OR_RETURN(std::shared_ptr<serveradmin::Sessions> sessions,
                      serveradmin::NewSessions(clock::Now, Entropy));
  KV_ASSIGN_OR_RETURN(
      std::shared_ptr<sm::Pairing> pairing,
      sm::NewPairing(in.store, in.account_origin, PairingClient, sessions, clock::Now, Entropy));
  pairing->SetDataGate(native.gate);

  httpapi::console::Sources sources = std::move(in.sources);
  auto shared = std::make_shared<sm::SharedSettings>(in.store, native.gate);
  if (in.deliveries != nullptr) {
    shared->WithDeliveryCatalogue(
        std::make_shared<app::connections::ServerDeliveryCatalogue>(in.deliveries));
  }
  sources.settings = shared;
  sources.reports = ConsoleReportsOf(records, options.analytics);
  sources.inventory = ConsoleInventoryOf(records, options.inventory);
  sources.order_locks =
      ConsoleOrderLocksOf(records, options.orders.locks, options.orders.now, in.log);
  sources.sync = ConsoleSyncOf({.records = records,
                                .analytics = options.analytics,
                                .additional = options.server_additional_sync,
                                .retrieval = in.retrieval});
  sources.staff = ConsoleStaffOf(records, native.gate, options.staff.service);
  sources.specimens = ConsoleSpecimensOf(shared, clock::Now, in.location, in.log);
  const std::string data_dir = in.config->Inner().data_dir;
  sources.backups = ConsoleBackupsOf(in.store, records, data_dir + "/backups");
  sources.recovery_target = ConsoleRecoveryTargetOf(
      records, std::make_shared<const ossl::SecretBytes>(in.config->Inner().master_key),
      data_dir + "/recovery");

  httpapi::console::ServerConnectionExporter exporter =
      ExporterOf(*in.config->NativeServer(), service);
  return httpapi::console::NewServerManagementWithPairing({.service = std::move(service),
                                                           .sessions = std::move(sessions),
                                                           .exporter = std::move(exporter),
                                                           .pairing = std::move(pairing),
                                                           .bound = records},
                                                          std::move(sources), options);
}

}  // namespace kalvento::app::wiring
