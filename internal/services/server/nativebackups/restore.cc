#include "internal/services/server/nativebackups/restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>

#include "internal/services/bootstrap/profile.h"
#include "internal/services/bootstrap/recovery.h"
#include "internal/services/bootstrap/recovery_transitions.h"
#include "internal/services/server/nativebackups/content_digest.h"
#include "internal/services/server/nativebackups/faults.h"
#include "internal/services/server/nativebackups/status.h"
#include "internal/services/server/serverbackups/private_dump.h"
#include "internal/store/dump/holds.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/read.h"
#include "internal/store/errors.h"

namespace kalvento::nativebackups {
namespace {

constexpr std::string_view kDriver = "postgres";

// The target's store, closed when the restore is done with it.
struct TargetStore {
  std::shared_ptr<store::Store> st;
  ~TargetStore() {
    // The restore's outcome is decided by then.
    if (st != nullptr) errs::Discard(st->Close());
  }
};

class Restore {
 public:
  Restore(const Runtime& runtime, const RestorePlan& plan)
      : rt_(runtime), plan_(plan), key_(rt_.installation.master_key->view()) {}

  errs::Result<void> Validate(const ctx::Context& c) {
    KV_TRY(VerifyStaged(plan_.staged, key_));
    errs::Result<std::shared_ptr<const store::dump::Keys>> keys =
        store::dump::Keys::FromMasterKey(key_);
    if (!keys) return errs::Fail(Fault("backup.failed", keys.error()));
    keys_ = std::move(*keys);
    const std::string& dir = rt_.installation.bootstrap_dir;
    if (auto base = bootstrap::DatabaseRecoveryBase(dir, key_, bootstrap::kRoleServer); !base) {
      return errs::Fail(Fault("backup.failed", base.error()));
    }
    errs::Result<bootstrap::DatabaseRecovery> latest =
        bootstrap::InspectDatabaseRecovery(dir, key_, bootstrap::kRoleServer);
    if (!latest) return errs::Fail(Fault("backup.failed", latest.error()));
    // An unfinished switch is the next start's to finish.
    if (latest->version != 0 && latest->phase != bootstrap::kPhaseActivated) {
      return errs::Fail(Fault("backup.failed"));
    }
    errs::Result<std::optional<recoverytarget::TargetDSN>> target = rt_.recovery_target(c);
    if (!target || !target->has_value()) {
      return errs::Fail(
          Fault("backup.target_unavailable", target ? errs::Error() : target.error()));
    }
    target_ = std::move(**target);
    if (target_.text == rt_.installation.database.text) {
      return errs::Fail(Fault("backup.restore_conflict"));
    }
    errs::Result<std::shared_ptr<store::Store>> opened =
        rt_.targets->Open(c, target_, /*prepare=*/true);
    if (!opened) return errs::Fail(Fault("backup.target_unavailable", opened.error()));
    target_store_.st = std::move(*opened);
    errs::Result<bool> holds =
        store::dump::HoldsRows(c, *target_store_.st, plan_.staged.manifest.tenants);
    if (!holds) return errs::Fail(Fault("backup.target_unavailable", holds.error()));
    if (*holds) return errs::Fail(Fault("backup.restore_conflict"));
    return {};
  }

  errs::Result<void> SafetyBackup(const ctx::Context& c) {
    errs::Result<std::vector<tenant::ID>> scopes = rt_.scopes(c);
    if (!scopes) return errs::Fail(Fault("backup.failed", scopes.error()));
    errs::Result<serverbackups::WrittenDump> written = serverbackups::WritePrivateDump(
        c, *rt_.store, BackupPath(rt_.installation.backup_dir, plan_.safety_id), *scopes,
        clock::Now, *keys_);
    if (!written) return errs::Fail(Fault("backup.failed", written.error()));
    safety_digest_ = bootstrap::ToDigest(written->digest);
    rt_.log.Info("safety backup written", "backup", plan_.safety_id, "summary",
                 written->manifest.String());
    return {};
  }

  errs::Result<void> Import(const ctx::Context& c) {
    const std::string& dir = rt_.installation.bootstrap_dir;
    const bootstrap::RecoveryEvidence evidence{
        .operation_id = plan_.operation_id,
        .backup_id = plan_.staged.id,
        .safety_backup_id = plan_.safety_id,
        .backup_digest = plan_.staged.file_digest,
        .safety_digest = safety_digest_,
    };
    const bootstrap::Digest32& expected = plan_.staged.content_digest;
    if (auto prepared = bootstrap::PrepareVerifiedDatabaseRecovery(
            dir, key_, bootstrap::kRoleServer,
            {std::string(kDriver), rt_.installation.database.text},
            {std::string(kDriver), target_.text}, evidence, expected);
        !prepared) {
      return errs::Fail(Fault("backup.failed", prepared.error()));
    }
    const int fd = ::open(plan_.staged.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errs::Fail(Fault("backup.failed"));
    store::dump::FdInput in(fd);
    errs::Result<store::dump::Manifest> imported =
        store::dump::Read(c, &in, target_store_.st.get(), keys_.get());
    ::close(fd);
    if (!imported) {
      if (errs::Is(imported.error(), store::kErrTenantHasRows)) {
        return errs::Fail(Fault("backup.restore_conflict", imported.error()));
      }
      return errs::Fail(Fault("backup.failed", imported.error()));
    }
    errs::Result<bootstrap::Digest32> found =
        ContentDigestOfStore(c, *target_store_.st, plan_.staged.manifest.tenants);
    if (!found) return errs::Fail(Fault("backup.failed", found.error()));
    if (*found != expected) return errs::Fail(Fault("backup.failed"));
    target_digest_ = *found;
    if (auto recorded = bootstrap::RecordDatabaseRecoveryImport(dir, key_, bootstrap::kRoleServer,
                                                                plan_.operation_id, target_digest_);
        !recorded) {
      return errs::Fail(Fault("backup.failed", recorded.error()));
    }
    return {};
  }

  errs::Result<void> Activate() {
    if (auto activated = bootstrap::ActivateDatabaseRecovery(rt_.installation.bootstrap_dir, key_,
                                                             bootstrap::kRoleServer,
                                                             plan_.operation_id, target_digest_);
        !activated) {
      return errs::Fail(Fault("backup.failed", activated.error()));
    }
    return {};
  }

 private:
  // The panel's fault; the operator's log keeps the cause.
  errs::Error Fault(apperr::Code code, const errs::Error& cause = {}) const {
    rt_.log.Warn("a restore step failed", "operation", plan_.operation_id, "code", code.String(),
                 "error", cause ? cause : errs::New(std::string(code.String())));
    return BackupFault(code, cause);
  }

  const Runtime& rt_;
  const RestorePlan& plan_;
  const std::string_view key_;
  std::shared_ptr<const store::dump::Keys> keys_;
  recoverytarget::TargetDSN target_;
  TargetStore target_store_;
  bootstrap::Digest32 safety_digest_{};
  bootstrap::Digest32 target_digest_{};
};

}  // namespace

errs::Result<void> RunRestore(const ctx::Context& c, const Runtime& runtime,
                              const RestorePlan& plan, const ProgressFunc& progress,
                              bool& drained) {
  if (runtime.store == nullptr || !runtime.scopes || !runtime.drain || !runtime.recovery_target ||
      runtime.targets == nullptr || runtime.installation.master_key == nullptr) {
    runtime.log.Error("a restore cannot run on this server: its backup runtime is incomplete");
    return errs::Fail(BackupFault("backup.failed"));
  }
  const auto begin = [&](std::string_view stage) {
    runtime.log.Info("restore stage", "operation", plan.operation_id, "stage", stage);
    progress(stage);
  };
  Restore restore(runtime, plan);
  begin(kStageValidating);
  KV_TRY(restore.Validate(c));
  begin(kStageDraining);
  drained = true;
  runtime.drain();
  begin(kStageSafetyBackup);
  KV_TRY(restore.SafetyBackup(c));
  begin(kStageImporting);
  KV_TRY(restore.Import(c));
  begin(kStageActivating);
  KV_TRY(restore.Activate());
  runtime.log.Info("backup restored; the server starts on the restored database next time",
                   "operation", plan.operation_id, "backup", plan.staged.id);
  return {};
}

}  // namespace kalvento::nativebackups
