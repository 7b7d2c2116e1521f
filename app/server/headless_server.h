#pragma once

// The server without its window: configuration from the environment, the
// process log, one instance per data directory, a fresh certificate
// authority and leaf for each start, and the API over TLS until SIGINT or
// SIGTERM. A protected installation needs the native start and is refused
// here.

#include <string>
#include <string_view>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/startup/config.h"

namespace kalvento::app::server {

inline constexpr std::string_view kInstanceLockName = "kalvento.lock";
// Where each start leaves its CA certificate for clients to trust.
inline constexpr std::string_view kCAFileName = "tls/ca.pem";

// The fresh CA and leaf of one start; the public origin must be https with
// the listen host and port.
errs::Result<bootstrap::ServerListener> HeadlessListener(const startup::Config& config,
                                                         clock::Instant now);

// Replaces path with content atomically (a temporary file in the same
// directory, renamed over it) with the given mode.
errs::Result<void> WriteFileAtomic(const std::string& path, std::string_view content, int mode);

// Runs until a stop signal; errors are the start-up failures.
errs::Result<void> RunHeadlessServer(const config::Lookup& lookup);

}  // namespace kalvento::app::server
