#pragma once

// The three steps that write database recovery generations: prepare a new
// generation, record the import into its target, activate the target.
// Each reads and checks the whole chain first, writes only through
// create-once and compare-and-replace, and reads the chain back at the
// end, so a call repeated after a crash finishes what the last one began.

#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/recovery_records.h"

namespace kalvento::bootstrap {

errs::Result<DatabaseRecovery> PrepareVerifiedDatabaseRecovery(
    std::string_view dir, std::string_view master_key, std::string_view role,
    const DatabaseTarget& source, const DatabaseTarget& target, const RecoveryEvidence& evidence,
    const Digest32& expected_target_digest);

errs::Result<DatabaseRecovery> RecordDatabaseRecoveryImport(std::string_view dir,
                                                            std::string_view master_key,
                                                            std::string_view role,
                                                            std::string_view operation_id,
                                                            const Digest32& target_digest);

errs::Result<DatabaseRecovery> ActivateDatabaseRecovery(std::string_view dir,
                                                        std::string_view master_key,
                                                        std::string_view role,
                                                        std::string_view operation_id,
                                                        const Digest32& target_digest);

}  // namespace kalvento::bootstrap
