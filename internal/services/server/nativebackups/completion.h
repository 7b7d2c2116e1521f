#pragma once

// Finishing at start a restore that stopped after its recovery generation
// was prepared: the generation is activated only when everything it
// recorded still holds.

#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/recovery_records.h"
#include "internal/services/server/nativebackups/runtime.h"

namespace kalvento::nativebackups {

struct CompletionInputs {
  std::string bootstrap_dir{};
  std::string_view master_key{};
  // Where the staged backup and the safety backup were kept.
  std::string backup_dir{};
  // The latest generation, prepared or imported.
  bootstrap::DatabaseRecovery record{};
  TargetStores* targets = nullptr;
};

// The staged backup and the safety backup in the backup folder still have
// the digests the generation recorded, and the target holds exactly the
// backup's content: then the import is recorded (when it was not yet) and
// the target activated. Anything else fails and leaves the generation as it
// was.
errs::Result<void> CompleteRecovery(const ctx::Context& c, const CompletionInputs& in);

}  // namespace kalvento::nativebackups
