/*
 * Starts the diagnostics runtime for the "server" process kind from two environment settings and
 * the program's version.
 */
#include "internal/services/server/serverdiagnostics/server_diagnostics.h"

#include "internal/kernel/config/config.h"
#include "internal/kernel/version/version.h"

namespace kalvento::serverdiagnostics {

agentkit::diagnostics::Runtime StartServerDiagnostics(const config::Lookup& env) {
  agentkit::diagnostics::ReportingSettings settings;
  // An unset variable is passed on as an empty string, so it cannot fail the start here.
  settings.enabled = config::Get(env, config::kErrorReportingEnabledVar).value_or("");
  settings.environment = config::Get(env, config::kErrorReportingEnvironmentVar).value_or("");
  return agentkit::diagnostics::StartProcess("server", version::Current().version, settings);
}

}  // namespace kalvento::serverdiagnostics
