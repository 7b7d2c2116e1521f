// The management step: the handlers of a server's paired workstations, and
// on a native server whose window talks to it in-process the management
// its console and network runtime share, the network runtime, the console
// and the backups.

#include "app/wiring/handler_parts.h"
#include "app/wiring/server_console.h"
#include "app/wiring/server_console_sources.h"
#include "app/wiring/server_network.h"
#include "internal/services/server/servermanagement/backup_scopes.h"
#include "internal/store/changefeed/observed.h"

namespace kalvento::app::wiring {

errs::Result<void> AddManagement(HandlerParts& p) {
  const startup::Config& config = p.config;
  // The server's paired workstations get handlers built from the server's
  // own options.
  if (config.Inner().deployment != config::kDesktop) {
    p.network_devices = NewNetworkDevices(p.o, p.st, p.read_cache.get(), p.log);
  }
  if (p.native && p.options.socketless_native) {
    KV_ASSIGN_OR_RETURN(ServerManagementParts opened,
                        OpenServerManagement({.store = p.st,
                                              .native = &*p.native,
                                              .partner = p.session.partner,
                                              .account_origin = p.account_origin,
                                              .build_client = p.options.network_account_client},
                                             p.log));
    p.management = std::make_shared<const ServerManagementParts>(std::move(opened));
  }
  if (p.management && config.Inner().deployment == config::kServer) {
    KV_ASSIGN_OR_RETURN(p.network, NewServerNetwork({.store = p.st,
                                                     .native = &*p.native,
                                                     .management = p.management.get(),
                                                     .devices = p.network_devices,
                                                     .relay = p.options.network_relay},
                                                    p.o));
  }
  // The server's pharmacy master data are kept current by the logo cycle.
  p.server_pharmacy = p.console_sources.pharmacy;
  // A native server's window serves its administration console, which
  // exists only where the window talks to the runtime in-process.
  if (!p.management) return {};
  AddServerConsoleFeed(p.console_sources, *p.native, store::changefeed::FromStore(*p.st),
                       p.management->service->Clients());
  auto recovery_target = RecoveryTargetOf(
      p.native->records, std::make_shared<const ossl::SecretBytes>(config.Inner().master_key),
      config.DataDir() + "/" + std::string(recoverytarget::kFolderName),
      std::string(config.Inner().database.dsn));
  p.backups = BackupSources{.store = p.st,
                            .scopes = BoundBackupScopes(*p.native->records),
                            .recovery_target = [recovery_target](const ctx::Context& rc) {
                              return recovery_target->Stored(rc);
                            }};
  KV_ASSIGN_OR_RETURN(
      p.console, NewApplicationHTTP({.store = p.st,
                                     .config = &config,
                                     .native = &*p.native,
                                     .management = p.management.get(),
                                     .sources = std::move(p.console_sources),
                                     .deliveries = p.record->office_cache,
                                     .retrieval = NativeRetrieval(*p.native, p.record->pharmacies),
                                     .recovery_target = recovery_target,
                                     .staff = p.staff_service,
                                     .location = p.location,
                                     .log = p.log},
                                    p.o));
  return {};
}

}  // namespace kalvento::app::wiring
