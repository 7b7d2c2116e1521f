#include "internal/services/bootstrap/recovery_transitions.h"

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/install_paths.h"
#include "internal/services/bootstrap/recovery.h"

namespace kalvento::bootstrap {
namespace {

errs::Result<void> CreateDatabaseRecoveryRecord(std::string_view dir, std::string_view master_key,
                                                std::string_view kind,
                                                const DatabaseRecovery& record) {
  KV_ASSIGN_OR_RETURN(std::string sealed,
                      SealRecoveryRecord(master_key, RecoveryKindLabel(kind), record));
  auto created = keyvault::CreateCiphertext(
      InstallPath(dir, RecoveryFileName(record.generation, kind)), sealed, kRecoveryFileCap);
  ossl::Wipe(sealed);
  return created;
}

// Replaces the state file while it holds `previous`, or creates it once
// without previous bytes.
errs::Result<void> WriteDatabaseRecoveryState(std::string_view dir, std::string_view master_key,
                                              const std::optional<ossl::SecretBytes>& previous,
                                              const DatabaseRecovery& record) {
  if (!previous) return CreateDatabaseRecoveryRecord(dir, master_key, kKindState, record);
  KV_ASSIGN_OR_RETURN(std::string sealed,
                      SealRecoveryRecord(master_key, kRecoveryStateLabel, record));
  auto replaced = keyvault::ReplaceCiphertextWith(
      InstallPath(dir, RecoveryFileName(record.generation, kKindState)), previous->view(), sealed,
      kRecoveryFileCap, keyvault::ReplacePrivateFile);
  ossl::Wipe(sealed);
  return replaced;
}

errs::Result<DatabaseRecovery> VerifyDatabaseRecovery(std::string_view dir,
                                                      std::string_view master_key,
                                                      std::string_view role,
                                                      const DatabaseRecovery& expected) {
  KV_ASSIGN_OR_RETURN(DatabaseRecovery read, InspectDatabaseRecovery(dir, master_key, role));
  if (read != expected) return errs::Fail(keyvault::kErrReadbackMismatch);
  return read;
}

errs::Result<RecoveryChain> DatabaseRecoveryForUpdate(std::string_view dir,
                                                      std::string_view master_key,
                                                      std::string_view role,
                                                      std::string_view operation_id,
                                                      const Digest32& digest) {
  KV_ASSIGN_OR_RETURN(const RecoveryBase base, DatabaseRecoveryBase(dir, master_key, role));
  auto chain = ReadDatabaseRecovery(dir, master_key, base);
  if (!chain || chain->record.version == 0 || chain->record.evidence.operation_id != operation_id ||
      AllZero(digest) || digest != chain->record.expected_target_digest) {
    return errs::Fail(keyvault::kErrReadbackMismatch);
  }
  return std::move(*chain);
}

}  // namespace

errs::Result<DatabaseRecovery> PrepareVerifiedDatabaseRecovery(
    std::string_view dir, std::string_view master_key, std::string_view role,
    const DatabaseTarget& source, const DatabaseTarget& target, const RecoveryEvidence& evidence,
    const Digest32& expected_target_digest) {
  if (AllZero(expected_target_digest)) return errs::Fail(kErrInvalidProfile);
  KV_ASSIGN_OR_RETURN(const RecoveryBase base, DatabaseRecoveryBase(dir, master_key, role));
  KV_ASSIGN_OR_RETURN(const RecoveryChain chain, ReadDatabaseRecovery(dir, master_key, base));
  const DatabaseRecovery& latest = chain.record;
  const bool exists = latest.version != 0;

  if (exists && latest.source == source && latest.target == target && latest.evidence == evidence &&
      latest.expected_target_digest == expected_target_digest) {
    // A repeated call: finish the generation it began, write nothing else.
    if (chain.state_bytes) return latest;
    KV_TRY(WriteDatabaseRecoveryState(dir, master_key, std::nullopt, latest));
    return VerifyDatabaseRecovery(dir, master_key, role, latest);
  }

  DatabaseRecovery next;
  next.version = 1;
  next.role = std::string(role);
  next.installation = base.binding.installation;
  next.activation = base.binding.activation;
  next.phase = std::string(kPhasePrepared);
  next.source = source;
  next.target = target;
  next.evidence = evidence;
  next.expected_target_digest = expected_target_digest;
  if (!exists) {
    next.generation = 1;
    next.initial_source = source;
  } else {
    if (latest.phase != kPhaseActivated || latest.target != source ||
        latest.evidence.operation_id == evidence.operation_id) {
      return errs::Fail(keyvault::kErrReadbackMismatch);
    }
    next.generation = latest.generation + 1;
    next.initial_source = latest.initial_source;
    next.previous_activation = DatabaseRecoveryDigest(latest);
  }
  if (!ValidRecovery(next, base.profile, base.binding)) return errs::Fail(kErrInvalidProfile);
  KV_TRY(CreateDatabaseRecoveryRecord(dir, master_key, kKindIntent, next));
  KV_TRY(WriteDatabaseRecoveryState(dir, master_key, std::nullopt, next));
  return VerifyDatabaseRecovery(dir, master_key, role, next);
}

errs::Result<DatabaseRecovery> RecordDatabaseRecoveryImport(std::string_view dir,
                                                            std::string_view master_key,
                                                            std::string_view role,
                                                            std::string_view operation_id,
                                                            const Digest32& target_digest) {
  KV_ASSIGN_OR_RETURN(
      const RecoveryChain chain,
      DatabaseRecoveryForUpdate(dir, master_key, role, operation_id, target_digest));
  if (chain.record.phase != kPhasePrepared) return chain.record;
  DatabaseRecovery next = chain.record;
  next.phase = std::string(kPhaseImported);
  next.target_digest = target_digest;
  KV_TRY(WriteDatabaseRecoveryState(dir, master_key, chain.state_bytes, next));
  return VerifyDatabaseRecovery(dir, master_key, role, next);
}

errs::Result<DatabaseRecovery> ActivateDatabaseRecovery(std::string_view dir,
                                                        std::string_view master_key,
                                                        std::string_view role,
                                                        std::string_view operation_id,
                                                        const Digest32& target_digest) {
  KV_ASSIGN_OR_RETURN(
      const RecoveryChain chain,
      DatabaseRecoveryForUpdate(dir, master_key, role, operation_id, target_digest));
  if (chain.record.phase == kPhasePrepared) return errs::Fail(keyvault::kErrReadbackMismatch);
  if (chain.record.phase == kPhaseActivated) return chain.record;
  DatabaseRecovery next = chain.record;
  next.phase = std::string(kPhaseActivated);
  auto created = CreateDatabaseRecoveryRecord(dir, master_key, kKindActivation, next);
  if (!created) {
    if (!errs::Is(created.error(), keyvault::kErrKeyExists)) return errs::Fail(created.error());
    // An activation interrupted between its two writes left this file.
    auto existing = ReadDatabaseRecoveryRecord(dir, master_key, next.generation, kKindActivation);
    if (!existing || *existing != next) return errs::Fail(keyvault::kErrReadbackMismatch);
  }
  KV_TRY(WriteDatabaseRecoveryState(dir, master_key, chain.state_bytes, next));
  return VerifyDatabaseRecovery(dir, master_key, role, next);
}

}  // namespace kalvento::bootstrap
