#pragma once

// The recovery an installation directory records as pending: what the
// recovery maintenance shows while the server cannot start its runtime.

#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/recovery_records.h"

namespace kalvento::nativebackups {

struct PendingRecovery {
  std::string phase;
  std::string operation_id;
  std::string backup_id;
  std::string safety_backup_id;
  friend bool operator==(const PendingRecovery&, const PendingRecovery&) = default;
};

// The latest database recovery generation while it is not activated, else
// the recovery behind the fence; internal.unavailable when nothing is
// pending or the directory cannot be read.
errs::Result<PendingRecovery> ReadPendingRecovery(const std::string& bootstrap_dir,
                                                  std::string_view master_key);

// An unfinished generation in the form the configuration carries a pending
// recovery.
bootstrap::ServerRecovery ServerRecoveryOf(const bootstrap::DatabaseRecovery& record);

}  // namespace kalvento::nativebackups
