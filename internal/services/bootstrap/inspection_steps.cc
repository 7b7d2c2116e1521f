#include "internal/services/bootstrap/inspection_steps.h"

#include "internal/kernel/keyvault/errors.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/network_activation.h"
#include "internal/services/bootstrap/recovery.h"

namespace kalvento::bootstrap {

bool FileRead::missing() const {
  return !outcome && errs::Is(outcome.error(), keyvault::kErrKeyMissing);
}

std::optional<errs::Result<Inspection>> InspectPairing(std::string_view dir,
                                                       std::string_view master_key,
                                                       std::string_view role,
                                                       const FileRead& runtime,
                                                       const FileRead& activation) {
  return InspectPairingActivation(dir, master_key, role, runtime, activation);
}

errs::Result<Inspection> ApplyRecoveryOverlay(std::string_view dir, std::string_view master_key,
                                              std::string_view role,
                                              errs::Result<Inspection> base) {
  KV_ASSIGN_OR_RETURN(const std::uint64_t generation, DatabaseRecoveryGeneration(dir));
  if (generation > 0) {
    if (!base || base->state != kStateActive) return errs::Fail(kErrInvalidProfile);
    KV_ASSIGN_OR_RETURN(const DatabaseRecovery record,
                        InspectDatabaseRecovery(dir, master_key, role));
    if (record.phase != kPhaseActivated) return errs::Fail(kErrRecoveryMaintenance);
    // The stored profile keeps its own database; the runtime is handed the
    // target the latest generation switched to.
    Inspection switched = std::move(*base);
    switched.profile.postgres = PostgresConnection{record.target.dsn};
    return switched;
  }
  KV_ASSIGN_OR_RETURN(const bool fenced, RecoveryFootprint(dir));
  if (!fenced) return base;
  if (base && base->state == kStateActive && role == kRoleServer) {
    KV_TRY(InspectServerRecovery(dir, master_key));
    return errs::Fail(kErrRecoveryMaintenance);
  }
  return errs::Fail(kErrInvalidProfile);
}

}  // namespace kalvento::bootstrap
