#include "app/server/native_backups.h"

#include <string>
#include <utility>

#include "app/startup/recovery_database.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/services/server/serverbackups/backups.h"

namespace kalvento::app::server {
namespace {

constexpr std::string_view kBackupAccessPath = "/api/v1/server-management/backup-access";

}  // namespace

nativebackups::AccessFunc WindowBackupAccess(httpx::Handler window) {
  return [window = std::move(window)](const ctx::Context& c, bool operation) -> errs::Result<void> {
    httpx::Request r;
    r.method = operation ? "POST" : "GET";
    r.target = std::string(kBackupAccessPath);
    r.url = *httpx::ParseTarget(kBackupAccessPath);
    r.context = c;
    httpx::ResponseRecorder answer;
    window(answer, r);
    if (answer.code() == 200) return {};
    if (answer.code() == 401) return errs::Fail(apperr::New("auth.required"));
    return errs::Fail(apperr::New("authz.forbidden"));
  };
}

std::shared_ptr<nativebackups::Runtime> NativeBackupRuntimeOf(const NativeBackupInputs& in) {
  const startup::Config& active = *in.active;
  auto key = std::make_shared<const ossl::SecretBytes>(active.Inner().master_key);
  auto runtime = std::make_shared<nativebackups::Runtime>();
  runtime->installation = nativebackups::Installation{
      .backup_dir = serverbackups::BackupDir(active.DataDir()),
      .bootstrap_dir = active.BootstrapDirectory(),
      .master_key = key,
      .database = recoverytarget::TargetDSN(active.Inner().database.dsn),
  };
  runtime->store = in.sources->store;
  runtime->scopes = in.sources->scopes;
  runtime->access = WindowBackupAccess(in.window);
  runtime->drain = in.drain;
  runtime->recovery_target = in.sources->recovery_target;
  runtime->targets = startup::RecoveryTargetStores(std::move(key));
  runtime->log = in.log;
  return runtime;
}

}  // namespace kalvento::app::server
