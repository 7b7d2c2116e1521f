#include "app/wiring/server_console.h"

#include <utility>

#include "app/wiring/server_console_sources.h"
#include "internal/integrations/cataloguelists/lists.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/cycles/backup_cycle.h"
#include "internal/services/server/serverconsole/bound_sources.h"
#include "internal/services/server/serverconsole/specimens.h"
#include "internal/services/server/servermanagement/pairing.h"
#include "internal/services/server/servermanagement/service.h"
#include "internal/services/server/servermanagement/shared_settings.h"

namespace kalvento::app::wiring {
namespace {

namespace sm = servermanagement;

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

errs::Result<httpx::Handler> NewApplicationHTTP(ApplicationHTTPInputs in,
                                                const httpapi::Options& options) {
  if (in.native == nullptr || in.config == nullptr || !in.config->NativeServer()) {
    return errs::Fail(errs::New("app: the server console needs a native server"));
  }
  if (in.management == nullptr || in.management->pairing == nullptr) {
    return errs::Fail(errs::New("app: the server console needs the server's pairing"));
  }
  const NativeServerParts& native = *in.native;
  const Records records = native.records;
  std::shared_ptr<sm::Service> service = in.management->service;

  httpapi::console::Sources sources = std::move(in.sources);
  auto shared = std::make_shared<sm::SharedSettings>(*in.store, native.gate);
  if (in.deliveries != nullptr) {
    shared->WithDeliveryCatalogue(
        std::make_shared<integrations::cataloguelists::ServerDeliveryCatalogue>(in.deliveries));
  }
  sources.settings = shared;
  sources.order_locks =
      serverconsole::BoundOrderLocks(*records, options.orders.locks, options.orders.now, in.log);
  sources.refresh = ServerDataRefreshOf(records, options.analytics.refresh, in.retrieval);
  sources.staff = serverconsole::BoundStaff(*records, native.gate, in.staff);
  sources.specimens = serverconsole::ConsoleSpecimensOf(shared, clock::Now, in.location, in.log);
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const store::dump::Keys> dump_keys,
                      store::dump::Keys::FromMasterKey(in.config->Inner().master_key.view()));
  sources.backups = ManualBackupsOf(
      in.store, records, cycles::BackupDir(in.config->Inner().data_dir), std::move(dump_keys));
  sources.recovery_target = in.recovery_target;

  httpapi::console::ServerConnectionExporter exporter =
      ExporterOf(*in.config->NativeServer(), service);
  return httpapi::console::NewServerManagementWithPairing({.service = std::move(service),
                                                           .sessions = in.management->sessions,
                                                           .exporter = std::move(exporter),
                                                           .pairing = in.management->pairing,
                                                           .bound = records},
                                                          std::move(sources), options);
}

}  // namespace kalvento::app::wiring
