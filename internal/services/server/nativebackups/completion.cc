/*
 * Finishes a prepared or imported restore by proving again what its generation recorded. The two
 * backup files are compared with their digests first, then the tenants named in the staged file
 * select what is exported from the target, and that export's digest must equal the expected one.
 * Only then does the recovery record move on, so a failure before that point leaves it untouched.
 */
#include "internal/services/server/nativebackups/completion.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "internal/services/bootstrap/profile.h"
#include "internal/services/bootstrap/recovery_transitions.h"
#include "internal/services/server/nativebackups/content_digest.h"
#include "internal/services/server/nativebackups/staging.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/read.h"

namespace kalvento::nativebackups {
namespace {

errs::Result<void> SameFile(const std::string& path, const bootstrap::Digest32& recorded) {
  KV_ASSIGN_OR_RETURN(const bootstrap::Digest32 digest, FileDigest(path));
  if (digest != recorded) {
    return errs::Fail(errs::New("nativebackups: a backup of the restore has changed"));
  }
  return {};
}

errs::Result<store::dump::Manifest> InspectFile(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errs::Fail(errs::New("nativebackups: the restored backup cannot be read"));
  store::dump::FdInput in(fd);
  errs::Result<store::dump::Manifest> inspected = store::dump::Inspect(&in);
  ::close(fd);
  return inspected;
}

}  // namespace

errs::Result<void> CompleteRecovery(const ctx::Context& c, const CompletionInputs& in) {
  const bootstrap::DatabaseRecovery& record = in.record;
  if (in.targets == nullptr ||
      (record.phase != bootstrap::kPhasePrepared && record.phase != bootstrap::kPhaseImported)) {
    return errs::Fail(errs::New("nativebackups: no restore to finish"));
  }
  const bootstrap::RecoveryEvidence& evidence = record.evidence;
  const std::string staged = BackupPath(in.backup_dir, evidence.backup_id);
  KV_TRY(SameFile(staged, evidence.backup_digest));
  KV_TRY(SameFile(BackupPath(in.backup_dir, evidence.safety_backup_id), evidence.safety_digest));
  // Read after the digest matched, so the tenant list is taken from a file already compared with
  // the record.
  KV_ASSIGN_OR_RETURN(const store::dump::Manifest manifest, InspectFile(staged));
  KV_ASSIGN_OR_RETURN(std::shared_ptr<store::Store> target,
                      in.targets->Open(c, recoverytarget::TargetDSN(record.target.dsn),
                                       /*prepare=*/false));
  // Checked after the close below, so the target is closed whether or not the export worked.
  errs::Result<bootstrap::Digest32> found = ContentDigestOfStore(c, *target, manifest.tenants);
  errs::Discard(target->Close());  // only its content mattered
  KV_TRY(found);
  if (*found != record.expected_target_digest) {
    return errs::Fail(errs::New("nativebackups: the target does not hold the restored backup"));
  }
  // A prepared generation takes both steps; an imported one has the first behind it and goes
  // straight to activation.
  if (record.phase == bootstrap::kPhasePrepared) {
    KV_TRY(bootstrap::RecordDatabaseRecoveryImport(
        in.bootstrap_dir, in.master_key, bootstrap::kRoleServer, evidence.operation_id, *found));
  }
  KV_TRY(bootstrap::ActivateDatabaseRecovery(
      in.bootstrap_dir, in.master_key, bootstrap::kRoleServer, evidence.operation_id, *found));
  return {};
}

}  // namespace kalvento::nativebackups
