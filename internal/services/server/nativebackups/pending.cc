#include "internal/services/server/nativebackups/pending.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/bootstrap/recovery.h"

namespace kalvento::nativebackups {
namespace {

PendingRecovery PendingOf(std::string phase, const bootstrap::RecoveryEvidence& evidence) {
  return PendingRecovery{std::move(phase), evidence.operation_id, evidence.backup_id,
                         evidence.safety_backup_id};
}

}  // namespace

errs::Result<PendingRecovery> ReadPendingRecovery(const std::string& bootstrap_dir,
                                                  std::string_view master_key) {
  errs::Result<bootstrap::DatabaseRecovery> generation =
      bootstrap::InspectDatabaseRecovery(bootstrap_dir, master_key, bootstrap::kRoleServer);
  if (generation && generation->version != 0) {
    if (generation->phase == bootstrap::kPhaseActivated) {
      return errs::Fail(apperr::New("internal.unavailable"));
    }
    return PendingOf(generation->phase, generation->evidence);
  }
  errs::Result<bootstrap::ServerRecovery> fenced =
      bootstrap::InspectServerRecovery(bootstrap_dir, master_key);
  if (!fenced || fenced->version == 0) return errs::Fail(apperr::New("internal.unavailable"));
  return PendingOf(fenced->phase, fenced->evidence);
}

bootstrap::ServerRecovery ServerRecoveryOf(const bootstrap::DatabaseRecovery& record) {
  return bootstrap::ServerRecovery{
      .version = record.version,
      .installation = record.installation,
      .activation = record.activation,
      .generation = record.generation,
      .phase = record.phase,
      .source_dsn = record.source.dsn,
      .target_dsn = record.target.dsn,
      .evidence = record.evidence,
      .target_digest = record.target_digest,
  };
}

}  // namespace kalvento::nativebackups
