#pragma once

// The diagnostics runtime, started once per process: it owns the two sinks
// of the role (back end and web user interface), reports error log records
// and caught handler failures, and serves the front-end error endpoint.
//
//   Runtime diagnostics = StartProcess("server", version, settings);
//   handler = diagnostics.Handler(std::move(handler));
//   logx::SetDefault(diagnostics.Logger(logx::Default()));
//   ...
//   diagnostics.Close();

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agentkit/diagnostics/details.h"
#include "agentkit/diagnostics/reporting.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::agentkit::diagnostics {

inline const errs::Error kErrInvalidRole = errs::New("diagnostics: invalid application role");

// Whether reporting is on when nothing in the environment says otherwise.
inline constexpr bool kReportingByDefault = true;

// The deployment's reporting settings, as the configuration read them.
struct ReportingSettings {
  // KALVENTO_ERROR_REPORTING_ENABLED as set; when not empty, reporting is on
  // exactly for "true".
  std::string enabled;
  // KALVENTO_ERROR_REPORTING_ENVIRONMENT as set; overrides the environment
  // name when not empty.
  std::string environment;
  // The crash-report endpoint of each project. The build ships none: with
  // neither endpoint of the role set, reporting stays off.
  std::map<std::string, std::string, std::less<>> endpoints;
};

struct StartOptions {
  // "server", "desktop" or "portal".
  std::string role;
  // Settings of the crash-report client's HTTP client; default ones when
  // absent.
  std::optional<httpx::ClientOptions> http_client;
  std::string release;
  // The environment name; "production" when neither this nor the settings
  // name one.
  std::string environment;
  // The system clock when absent.
  clock::NowFunc now;
  ReportingSettings settings;
};

class Runtime {
 public:
  // The absent runtime: Handler and Logger return their argument, Close does
  // nothing.
  Runtime() = default;
  explicit Runtime(std::shared_ptr<const Reporting> reporting) : reporting_(std::move(reporting)) {}

  explicit operator bool() const { return reporting_ != nullptr; }
  // The role's projects (empty for an unrecognised role).
  const Projects& projects() const;
  // Whether reports go anywhere.
  bool reporting() const;
  // The projects and sinks; null for the absent runtime.
  const std::shared_ptr<const Reporting>& state() const { return reporting_; }

  // Serves the front-end error endpoint itself and hands every other request
  // to `next` with a panic observer in its context.
  httpx::Handler Handler(httpx::Handler next) const;
  // A logger over `base` (the process's default logger when absent) that
  // also reports error records.
  logx::Logger Logger(std::optional<logx::Logger> base = std::nullopt) const;
  // Closes the sinks: what is queued is sent for up to 3 seconds each.
  void Close() const;

 private:
  std::shared_ptr<const Reporting> reporting_;
};

// Starts the runtime. On a fault the runtime is still usable (without
// sinks; without projects for an unrecognised role).
std::pair<Runtime, errs::Error> StartConfigured(const StartOptions& options);

// StartConfigured with the default HTTP client and the system clock; a fault
// is logged as the warning "error reporting unavailable" and the runtime
// returned all the same.
Runtime StartProcess(std::string_view role, std::string_view release,
                     const ReportingSettings& settings);

}  // namespace kalvento::agentkit::diagnostics
