/*
 * Builds the reduced console that a native server serves while a recovery is pending. The database
 * store is opened first; the management service, the sessions, the login throttle and the session
 * policy are prepared next and handed to one handler. The recovery state reaches that handler
 * through a callback that reads the installation directory, not through the store. The store is
 * shared with the returned close function, and a failure after it was opened closes it before the
 * error is returned.
 */
#include "app/wiring/recovery_maintenance.h"

#include <memory>
#include <string>
#include <utility>

#include "app/runtime/open_store.h"
#include "app/wiring/native_server_parts.h"
#include "app/wiring/server_management_parts.h"
#include "internal/httpapi/console/console.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/server/nativebackups/pending.h"
#include "internal/services/server/serveradmin/sessions.h"
#include "internal/services/server/servermanagement/service.h"
#include "internal/services/server/sessionpolicy/repository.h"
#include "internal/services/setup/partner.h"
#include "internal/webui/embed.h"

namespace kalvento::app::wiring {

errs::Result<RecoveryMaintenance> NewServerRecoveryMaintenanceWith(Options options) {
  const startup::Config& config = options.config;
  // Both conditions are needed further down: the closing log line dereferences config.Recovery(),
  // so it must hold a value by then.
  if (!config.Recovery() || !config.NativeServer()) {
    return errs::Fail(errs::New("app: the recovery maintenance needs a pending server recovery"));
  }
  httpapi::chain::WebFS web = webui::Bundle();
  // Checked before the store is opened, so a plain failure is enough here and nothing has to be
  // closed.
  if (web == nullptr) return errs::Fail(errs::New("app: the embedded web application is missing"));
  const logx::Logger log = options.logger.value_or(logx::Default());
  KV_ASSIGN_OR_RETURN(std::shared_ptr<store::postgres::Store> backend,
                      runtime::OpenBackend(config, /*own_runtime=*/true));
  std::shared_ptr<store::Store> st = backend;
  // Used for failures once the store is open. An error from closing is joined to the first error,
  // so the cause of the failed start is not lost. It refers to the local st and must not outlive
  // this call.
  auto fail = [&st](errs::Error err) -> errs::Result<RecoveryMaintenance> {
    if (auto closed = st->Close(); !closed) err = errs::Join({err, closed.error()});
    return errs::Fail(err);
  };
  const NativeServerParts native = OpenNativeServerParts(st);
  auto service = servermanagement::New(*st, ossl::RandomBytes, clock::Now,
                                       std::make_shared<setup::PartnerVerification>(nullptr),
                                       BoundTenantOf(native.records));
  if (!service) return fail(service.error());
  auto sessions = serveradmin::NewSessions(clock::Now, ossl::RandomBytes);
  if (!sessions) return fail(sessions.error());
  auto throttle = auth::NewThrottle(auth::Kind::kLogin);
  if (!throttle) return fail(throttle.error());

  httpapi::Options o;
  o.setup_server = true;
  o.socketless_native = true;
  o.web_fs = web;
  o.logger = log;
  o.login_throttle = std::move(*throttle);
  httpapi::chain::SessionOptions window_sessions;
  window_sessions.policy = std::make_shared<sessionpolicy::Repository>(st);
  o.sessions = std::move(window_sessions);
  // The recorded state is read afresh for every answer.
  const std::string dir = config.BootstrapDirectory();
  // The reader outlives this call, while config refers into the by-value options that end with it.
  // It therefore captures its own directory string and a shared key, and copies of the closure
  // share that one key.
  auto key = std::make_shared<const ossl::SecretBytes>(config.Inner().master_key);
  httpapi::console::ServerRecoveryStatusReader status =
      [dir, key](const ctx::Context& c) -> errs::Result<httpapi::console::ServerRecoveryStatus> {
    // An ended request gets its context error before the directory is read.
    if (errs::Error ended = c.Err()) return errs::Fail(ended);
    // The macro returns from the lambda, so an unreadable record fails this one answer and leaves
    // the store open.
    KV_ASSIGN_OR_RETURN(const nativebackups::PendingRecovery pending,
                        nativebackups::ReadPendingRecovery(dir, key->view()));
    return httpapi::console::ServerRecoveryStatus{pending.phase, pending.operation_id,
                                                  pending.backup_id, pending.safety_backup_id};
  };
  auto handler = httpapi::console::NewServerRecoveryManagement(
      std::move(*service), std::move(*sessions), native.records, std::move(status), o);
  if (!handler) return fail(handler.error());
  log.Warn("the server starts in recovery maintenance: a restore was not finished", "phase",
           config.Recovery()->phase, "operation", config.Recovery()->evidence.operation_id);
  // The close function holds its own reference to the store, so it stays usable even after the
  // window has been destroyed.
  return RecoveryMaintenance{
      .window = std::move(*handler),
      .close = [st]() { return st->Close(); },
  };
}

}  // namespace kalvento::app::wiring
