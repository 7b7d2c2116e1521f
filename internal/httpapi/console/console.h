#pragma once

// The server administration console: a handler of its own, with its own
// route table and chain, served only in-process to the server's window. A
// request that carries a remote address came over a network connection and
// is refused, loopback included. There is one administrator ("admin", role
// "server_admin"); a console session is a cookie over the administrator
// sessions. Recovery mode serves a reduced console over the same chain.

#include <memory>
#include <string_view>

#include "internal/httpapi/console/sources/sources.h"
#include "internal/httpapi/options.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::servermanagement {
class Service;
class Pairing;
class Pharmacy;
class ReadRepository;
class SharedSettings;
}  // namespace kalvento::servermanagement
namespace kalvento::serveradmin {
class Sessions;
}

namespace kalvento::httpapi::console {

inline constexpr std::string_view kCookieName = "kalvento_server_administration";
inline constexpr std::string_view kCookiePath = "/api/v1/server-management";
// The one bucket of every sign-in, password change, partner check and set-up
// attempt of the console.
inline constexpr std::string_view kSignInBucketText = "native-server-administration";

// What the console's pages work on besides its session parts; each may be
// absent (its pages answer internal.unavailable). The reports, catalogue and
// sync pages are built over the options' analytics and inventory and the
// refresh when they are absent (tests put stand-ins there).
struct Sources {
  DemoSetupCompleted demo_completed;
  std::shared_ptr<ServerReports> reports;
  std::shared_ptr<ServerInventory> inventory;
  std::shared_ptr<ServerMailTemplates> mail_templates;
  std::shared_ptr<ServerOrderLocks> order_locks;
  std::shared_ptr<ServerDataChanges> changes;
  std::shared_ptr<ServerSync> sync;
  // The sync's freshness views and refresh, borrowed from their owner
  // (sync's object, when it offers them); absent: those pages answer
  // internal.unavailable.
  ServerDataRefresh* data_refresh = nullptr;
  std::shared_ptr<serverconsole::DataRefresh> refresh;
  std::shared_ptr<servermanagement::Pharmacy> pharmacy;
  std::shared_ptr<servermanagement::SharedSettings> settings;
  std::shared_ptr<ServerStaffAdministration> staff;
  std::shared_ptr<ServerSpecimens> specimens;
  std::shared_ptr<ServerBackups> backups;
  std::shared_ptr<ServerRecoveryTarget> recovery_target;
};

// The console's session and state parts.
struct Parts {
  std::shared_ptr<servermanagement::Service> service;
  std::shared_ptr<serveradmin::Sessions> sessions;
  ServerConnectionExporter exporter;
  std::shared_ptr<servermanagement::Pairing> pairing;
  std::shared_ptr<const servermanagement::ReadRepository> bound;
};

// The full console. The chain takes the options' logger, recorders, web
// bundle, request budget and sign-in throttle (LoginThrottle); the change
// publisher and the session policy come from them too. Refused with a plain
// error without exporter, pairing or bound repository, and (as every console
// handler) unless the options are a socketless native server's with a web
// bundle and the parts carry service and sessions and the options a login
// throttle.
errs::Result<httpx::Handler> NewServerManagementWithPairing(Parts parts, Sources sources,
                                                            const Options& options);

// The reduced console of recovery mode: state, sign-in and sign-out, and the
// recovery's progress. Refused with a plain error without status reader or
// bound repository.
errs::Result<httpx::Handler> NewServerRecoveryManagement(
    std::shared_ptr<servermanagement::Service> service,
    std::shared_ptr<serveradmin::Sessions> sessions,
    std::shared_ptr<const servermanagement::ReadRepository> bound,
    ServerRecoveryStatusReader status, const Options& options);

}  // namespace kalvento::httpapi::console
