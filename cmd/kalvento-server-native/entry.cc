#include "cmd/kalvento-server-native/entry.h"

#include <iostream>
#include <string>
#include <vector>

#include "app/logging/startup_notice.h"
#include "app/startup/configured_data_dir.h"
#include "cmd/kalvento-server-native/startup.h"
#include "internal/kernel/config/lookup.h"
#include "internal/services/startup/commandword.h"

namespace kalvento::servernative {

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto result =
      app::startup::RunCommandWords(args, std::cout, "server", app::startup::InstallConfig,
                                    app::startup::InstallConfiguredDataDir,
                                    [] { return StartProgram(config::ProcessEnvironment()); });
  if (!result) {
    app::logging::ReportStartupFailure(&std::cerr, ProgramNoticeHook(), result.error());
    return 1;
  }
  return 0;
}

}  // namespace kalvento::servernative
