// The server edition's entry point: one command word, or the server.
//
// With no word the start depends on the environment (StartProgram): when it
// configures the development server (KALVENTO_DB_DSN or
// KALVENTO_LISTEN_ADDRESS set, no KALVENTO_BOOTSTRAP_DIR, no
// KALVENTO_RUNTIME_PROFILE, no KALVENTO_KEY_PROVIDER=os, and no installed
// server manifest of the current user) the headless development server runs,
// as scripts/run and the browser tests start it; otherwise the server
// edition's own start runs its installed configuration.

#include <iostream>
#include <string>
#include <vector>

#include "app/logging/startup_notice.h"
#include "app/startup/configured_data_dir.h"
#include "cmd/kalvento-server-native/startup.h"
#include "internal/kernel/config/lookup.h"
#include "internal/services/startup/commandword.h"

int main(int argc, char** argv) {
  using namespace kalvento;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto result = app::startup::RunCommandWords(
      args, std::cout, "server", app::startup::InstallConfig,
      app::startup::InstallConfiguredDataDir,
      [] { return servernative::StartProgram(config::ProcessEnvironment()); });
  if (!result) {
    app::logging::ReportStartupFailure(&std::cerr, servernative::ProgramNoticeHook(),
                                       result.error());
    return 1;
  }
  return 0;
}
