/*
 * Runs the window's backup operations and keeps the status the panel reads. Create, Select and
 * Restore each claim busy_ through Begin, do their slow work without mu_, and give the claim back
 * through End, which also records the fault code. Select leaves a staged file that Restore needs,
 * and a restore that drained the server sets restart_required, after which Begin refuses and Close
 * allows quitting. Status and Close take no claim, so they answer while an operation runs.
 */
#include "internal/services/server/nativebackups/controller.h"

#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "internal/platform/encoding/hex.h"
#include "internal/services/server/nativebackups/faults.h"
#include "internal/services/server/nativebackups/restore.h"
#include "internal/services/server/serverbackups/private_dump.h"

namespace kalvento::nativebackups {
namespace {

// Written as hex this gives 32 characters in an ID.
constexpr std::size_t kIDRandomBytes = 16;

// The operation's fault as the panel knows it.
errs::Error PanelFault(const errs::Error& err) {
  return BackupFault(
      apperr::ParseCode(BackupFaultCode(err)).value_or(apperr::Code("backup.failed")), err);
}

}  // namespace

NativeBackups::NativeBackups(Options options) : options_(std::move(options)) {
  sync::MutexLock lock(mu_);
  status_ = options_.initial;
}

BackupStatus NativeBackups::Current() {
  mu_.AssertHeld();
  return status_;
}

errs::Result<BackupStatus> NativeBackups::Status(const ctx::Context& c) {
  {
    sync::MutexLock lock(mu_);
    // The server has stopped serving; the answer is the restore's.
    if (status_.restart_required) return Current();
  }
  // A missing or failing source is no error here: it turns into available = false below.
  errs::Result<std::shared_ptr<Runtime>> runtime =
      options_.current ? options_.current() : errs::Fail(BackupFault("backup.failed"));
  sync::MutexLock lock(mu_);
  status_.available = runtime.has_value() && *runtime != nullptr && (*runtime)->access;
  if (!status_.available) return Current();
  // The access check is the runtime's own function and may block, so it runs without mu_; the
  // status is read again afterwards and includes what changed meanwhile.
  lock.Unlock();
  KV_TRY((*runtime)->access(c, /*operation=*/false));
  lock.Lock();
  return Current();
}

errs::Result<std::shared_ptr<Runtime>> NativeBackups::Begin(const ctx::Context& c) {
  {
    sync::MutexLock lock(mu_);
    if (status_.restart_required) return errs::Fail(BackupFault("backup.restart_required"));
    if (busy_) return errs::Fail(BackupFault("backup.busy"));
    busy_ = true;
  }
  errs::Result<std::shared_ptr<Runtime>> runtime =
      options_.current ? options_.current() : errs::Fail(BackupFault("backup.failed"));
  if (!runtime || *runtime == nullptr || !(*runtime)->access || (*runtime)->store == nullptr) {
    // Each refusal from here on must end the claim first; otherwise busy_ would stay set and every
    // later operation would get backup.busy.
    End(BackupFault("backup.failed"));
    return errs::Fail(BackupFault("backup.failed"));
  }
  if (auto allowed = (*runtime)->access(c, /*operation=*/true); !allowed) {
    // The access check's own error is passed on as it is, so a code such as auth.required reaches
    // the window.
    End(allowed.error());
    return errs::Fail(allowed.error());
  }
  return *runtime;
}

// An empty error clears the code that the operation before left behind.
void NativeBackups::End(const errs::Error& fault) {
  sync::MutexLock lock(mu_);
  busy_ = false;
  status_.error_code = fault ? std::string(BackupFaultCode(fault)) : std::string();
}

errs::Result<std::string> NativeBackups::NewID(std::string_view prefix) {
  if (!options_.entropy) return errs::Fail(BackupFault("backup.failed"));
  errs::Result<std::string> random = options_.entropy(kIDRandomBytes);
  // A result of another length counts as failure, so an ID is not made from less randomness than
  // intended.
  if (!random || random->size() != kIDRandomBytes) return errs::Fail(BackupFault("backup.failed"));
  const clock::Instant now = options_.now ? options_.now() : clock::Now();
  return serverbackups::StampedID(prefix, now, encoding::EncodeHex(*random));
}

errs::Result<BackupStatus> NativeBackups::Create(const ctx::Context& c,
                                                 const std::string& destination) {
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<Runtime> rt, Begin(c));
  // The inner function gathers every early return in written, so one place logs the cause and ends
  // the claim.
  errs::Result<void> written = [&]() -> errs::Result<void> {
    if (destination.empty() || !rt->scopes || rt->installation.master_key == nullptr) {
      return errs::Fail(BackupFault("backup.failed"));
    }
    KV_ASSIGN_OR_RETURN(const std::vector<tenant::ID> scopes, rt->scopes(c));
    KV_ASSIGN_OR_RETURN(const std::shared_ptr<const store::dump::Keys> keys,
                        store::dump::Keys::FromMasterKey(rt->installation.master_key->view()));
    KV_ASSIGN_OR_RETURN(
        const store::dump::Manifest manifest,
        serverbackups::WriteDumpFile(c, *rt->store, destination, scopes, clock::Now, *keys));
    rt->log.Info("backup saved from the window", "summary", manifest.String());
    return {};
  }();
  if (!written) {
    rt->log.Warn("the window's backup could not be saved", "error", written.error());
    // The cause stays in the log; the window gets the general code.
    End(BackupFault("backup.failed"));
    return errs::Fail(BackupFault("backup.failed"));
  }
  End({});
  sync::MutexLock lock(mu_);
  // A copy: the file name set on it is not kept in status_, so the next Status does not repeat it.
  BackupStatus answer = Current();
  answer.saved_file_name = std::filesystem::path(destination).filename().string();
  return answer;
}

errs::Result<BackupStatus> NativeBackups::Select(const ctx::Context& c, const std::string& chosen) {
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<Runtime> rt, Begin(c));
  {
    // A new choice replaces the last one, whatever becomes of it.
    sync::MutexLock lock(mu_);
    // The claim is held, so no restore can be reading the file being removed. If the new staging
    // fails, the phase stays idle and Restore refuses.
    if (staged_) ::unlink(staged_->path.c_str());
    staged_.reset();
    status_.phase = std::string(kPhaseIdle);
    status_.backup_id.clear();
    status_.file_name.clear();
    status_.size_bytes.reset();
    status_.created_at.reset();
  }
  errs::Result<Staged> staged = [&]() -> errs::Result<Staged> {
    if (rt->installation.master_key == nullptr) return errs::Fail(BackupFault("backup.failed"));
    KV_ASSIGN_OR_RETURN(const std::string id, NewID(kStagedPrefix));
    return StageBackup(c, chosen, rt->installation.backup_dir, id,
                       rt->installation.master_key->view());
  }();
  if (!staged) {
    const errs::Error fault = PanelFault(staged.error());
    End(fault);
    return errs::Fail(fault);
  }
  End({});
  sync::MutexLock lock(mu_);
  status_.phase = std::string(kPhaseSelected);
  status_.backup_id = staged->id;
  status_.file_name = staged->file_name;
  status_.size_bytes = staged->size_bytes;
  status_.created_at = staged->manifest.created_at;
  staged_ = std::move(*staged);
  return Current();
}

void NativeBackups::Progress(std::string_view stage) {
  sync::MutexLock lock(mu_);
  status_.stage = std::string(stage);
}

errs::Result<BackupStatus> NativeBackups::Restore(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<Runtime> rt, Begin(c));
  RestorePlan plan;
  {
    sync::MutexLock lock(mu_);
    if (!staged_ || status_.phase != kPhaseSelected) {
      // End locks mu_ itself, so it must be free by then.
      lock.Unlock();
      End(BackupFault("backup.failed"));
      return errs::Fail(BackupFault("backup.failed"));
    }
    plan.staged = *staged_;
  }
  errs::Result<std::string> operation = NewID(kOperationPrefix);
  errs::Result<std::string> safety = NewID(kSafetyPrefix);
  if (!operation || !safety) {
    End(BackupFault("backup.failed"));
    return errs::Fail(BackupFault("backup.failed"));
  }
  plan.operation_id = *operation;
  plan.safety_id = *safety;
  {
    sync::MutexLock lock(mu_);
    status_.phase = std::string(kPhaseRunning);
    status_.error_code.clear();
  }
  // Tells the two kinds of failure apart. With false, the phase returns to selected and no restart
  // is asked for; with true, it becomes failed and Begin refuses further operations with
  // backup.restart_required.
  bool drained = false;
  errs::Result<void> restored = RunRestore(
      c, *rt, plan, [this](std::string_view stage) { Progress(stage); }, drained);
  if (!restored) {
    rt->log.Error("the backup could not be restored", "operation", plan.operation_id, "error",
                  restored.error());
  }
  const errs::Error fault = restored ? errs::Error() : PanelFault(restored.error());
  End(fault);
  sync::MutexLock lock(mu_);
  // Cleared on success too, since Progress may have left the last stage behind.
  status_.stage.clear();
  if (restored) {
    status_.phase = std::string(kPhaseCompleted);
    status_.restart_required = true;
    return Current();
  }
  // Before the server stopped serving nothing changed: the choice stays
  // and may be restored again once the cause is mended.
  status_.phase = std::string(drained ? kPhaseFailed : kPhaseSelected);
  status_.restart_required = drained;
  return errs::Fail(fault);
}

errs::Result<void> NativeBackups::Close(const ctx::Context& /*c*/) {
  sync::MutexLock lock(mu_);
  // The flag may also come from options_.initial, so a controller can start out allowing the
  // program to quit.
  if (!status_.restart_required) return errs::Fail(BackupFault("backup.failed"));
  return {};
}

}  // namespace kalvento::nativebackups
