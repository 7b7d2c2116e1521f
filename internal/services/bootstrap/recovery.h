#pragma once

// Reading database recovery generations and the server recovery fence:
// the generation scan, the chain of generations with its bindings, the
// fence, and the two inspections of each. Nothing here writes.

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/bootstrap/recovery_records.h"

namespace kalvento::bootstrap {

// The highest generation whose file is in dir (0 when none); every entry
// named "database-restore-..." must be well formed.
errs::Result<std::uint64_t> DatabaseRecoveryGeneration(std::string_view dir);

// Whether either fence file is present; a fence file that does not read
// is kErrInvalidProfile, a directory that cannot be inspected
// kErrStorageUnavailable.
errs::Result<bool> RecoveryFootprint(std::string_view dir);

// The profile as set up and the binding of the installation.
struct RecoveryBase {
  Profile profile;
  RecoveryBinding binding;
};
// For database recoveries: an active server, no fence file.
errs::Result<RecoveryBase> DatabaseRecoveryBase(std::string_view dir, std::string_view master_key,
                                                std::string_view role);

// The latest generation's record and its state file's bytes (absent when
// the generation has no state file yet); an empty record with no
// generation.
struct RecoveryChain {
  std::optional<ossl::SecretBytes> state_bytes;
  DatabaseRecovery record;
};
errs::Result<RecoveryChain> ReadDatabaseRecovery(std::string_view dir, std::string_view master_key,
                                                 const RecoveryBase& base);

// One generation file's record; read failures pass unchanged.
errs::Result<DatabaseRecovery> ReadDatabaseRecoveryRecord(std::string_view dir,
                                                          std::string_view master_key,
                                                          std::uint64_t generation,
                                                          std::string_view kind);

// The latest generation's record, or an empty one; kErrInvalidProfile on
// every failure.
errs::Result<DatabaseRecovery> InspectDatabaseRecovery(std::string_view dir,
                                                       std::string_view master_key,
                                                       std::string_view role);

// The profile the runtime used before the latest generation, and that
// generation's record.
struct DatabaseRecoverySource {
  Profile profile;
  DatabaseRecovery record;
};
errs::Result<DatabaseRecoverySource> InspectDatabaseRecoverySource(std::string_view dir,
                                                                   std::string_view master_key,
                                                                   std::string_view role);

// The pending server recovery behind the fence, or an empty record when
// neither fence file exists.
errs::Result<ServerRecovery> InspectServerRecovery(std::string_view dir,
                                                   std::string_view master_key);

// The profile as set up and the pending server recovery; no pending
// recovery is kErrInvalidProfile too.
struct ServerRecoverySource {
  Profile profile;
  ServerRecovery record;
};
errs::Result<ServerRecoverySource> InspectServerRecoverySource(std::string_view dir,
                                                               std::string_view master_key);

}  // namespace kalvento::bootstrap
