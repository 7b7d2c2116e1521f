#pragma once

// A restore from the server window: the staged backup is imported into the
// recovery target (a dedicated, empty database) and the installation is
// switched to that database, recorded as a recovery generation in the
// installation directory. The current database is never written: a
// failure before the import leaves everything as it was; one during or
// after the import leaves the generation recorded, so the next start
// finishes the switch or serves the recovery maintenance.

#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/server/nativebackups/runtime.h"
#include "internal/services/server/nativebackups/staging.h"

namespace kalvento::nativebackups {

struct RestorePlan {
  Staged staged{};
  std::string operation_id{};
  std::string safety_id{};
};

// Told each stage as it begins.
using ProgressFunc = std::function<void(std::string_view stage)>;

// Runs the stages in their order: validating (the staged copy, the
// installation directory, the target: reachable and holding none of the
// backup's scopes), draining (the server stops serving and its background
// work), safety-backup (a dump of the current database into the backup
// folder), importing (the generation prepared, the backup imported into the
// target and the target's content checked against the backup's), and
// activating. drained is set once draining has begun. Faults carry the
// backup panel's codes.
errs::Result<void> RunRestore(const ctx::Context& c, const Runtime& runtime,
                              const RestorePlan& plan, const ProgressFunc& progress, bool& drained);

}  // namespace kalvento::nativebackups
