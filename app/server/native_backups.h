#pragma once

// The running server as the window's backup controller sees it: its store
// and the scopes of its backups, the console's answer to the window's
// access check (an in-process request through the window's own handler,
// with the console cookie the window holds), the drain that stops serving
// and the background work before a restore, the installation directory and
// the recovery target.

#include <functional>
#include <memory>

#include "app/wiring/new_handler.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/server/nativebackups/runtime.h"
#include "internal/services/startup/config.h"

namespace kalvento::app::server {

struct NativeBackupInputs {
  const startup::Config* active = nullptr;
  const wiring::BackupSources* sources = nullptr;
  httpx::Handler window{};
  std::function<void()> drain{};
  logx::Logger log{logx::Default()};
};

std::shared_ptr<nativebackups::Runtime> NativeBackupRuntimeOf(const NativeBackupInputs& in);

}  // namespace kalvento::app::server
