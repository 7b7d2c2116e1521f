#pragma once

// The background cycles a server start runs beside its composed runtime:
// those that need nothing but the configuration (the daily update check).
// They run under a context of their own and are stopped before the runtime
// closes its store.

#include <memory>
#include <mutex>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/cycles/update_cycle.h"
#include "internal/services/startup/config.h"

namespace kalvento::app::server {

class ServerCycles {
 public:
  // Starts the cycles; the update check runs only with the built-in key and
  // an update service origin, and starts and stops either way.
  ServerCycles(const startup::Config& config, const logx::Logger& log);
  ~ServerCycles() { Stop(); }
  ServerCycles(const ServerCycles&) = delete;
  ServerCycles& operator=(const ServerCycles&) = delete;

  // Cancels the cycles and waits for them, once.
  void Stop();

 private:
  ctx::Context ctx_;
  ctx::CancelFunc cancel_;
  std::unique_ptr<cycles::UpdateCycle> update_;
  std::once_flag stopped_;
};

}  // namespace kalvento::app::server
