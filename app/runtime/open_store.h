#pragma once

// Opens the one store every service of the runtime shares: the PostgreSQL
// store, under the change feed's observer, under the write latch. A native
// server's store must also pass the runtime contract and hold the
// runtime-owner lock; a store that fails them is closed at once so the lock
// is never left held by a failed start.

#include <memory>

#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/startup/config.h"
#include "internal/store/blob/guarded.h"
#include "internal/store/postgres/store.h"
#include "internal/store/store.h"

namespace kalvento::app::runtime {

// The layered store for the composition root; the data directory is
// prepared first. own_runtime takes the runtime-owner lock for a server
// that is no native installation (the development server), so that two
// servers never run on one database. The outermost layer is answered as
// the guard it is, so that the composition root names its latch and its
// housekeeping view to what needs them.
errs::Result<std::shared_ptr<store::blob::Guarded>> OpenStore(const logx::Logger& log,
                                                              const startup::Config& config,
                                                              bool own_runtime = false);

// The layered store of OpenStore and, beside it, the PostgreSQL store at its
// bottom, for the composition root to name to what listens for the
// database's announcements of other processes' writes.
struct StoreLayers {
  std::shared_ptr<store::blob::Guarded> guarded;
  // Valid as long as guarded.
  store::postgres::Store* backend = nullptr;
};
errs::Result<StoreLayers> OpenStoreLayers(const logx::Logger& log, const startup::Config& config,
                                          bool own_runtime = false);

// The bare PostgreSQL store.
errs::Result<std::shared_ptr<store::postgres::Store>> OpenBackend(const startup::Config& config,
                                                                  bool own_runtime = false);

// The pool size a configuration asks for: a runtime owner needs two
// connections at least (the runtime-owner lock holds one).
std::int32_t PoolSizeFor(const startup::Config& config, bool own_runtime = false);

// Warns when the master key file can be read by its group.
void AnnounceMasterKeyExposure(const logx::Logger* log, const startup::Config& config);

}  // namespace kalvento::app::runtime
