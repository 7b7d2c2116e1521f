// The server edition's entry point: one command word, or the server.

#include <iostream>
#include <string>
#include <vector>

#include "app/commandword.h"
#include "app/configured_data_dir.h"
#include "app/headless_server.h"
#include "app/startup_notice.h"
#include "cmd/kalvento-server-native/command.h"
#include "internal/config/lookup.h"

int main(int argc, char** argv) {
  using namespace kalvento;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto result =
      servernative::RunCommand(args, std::cout, app::InstallConfig, app::InstallConfiguredDataDir,
                               [] { return app::RunHeadlessServer(config::ProcessEnvironment()); });
  if (!result) {
    app::ReportStartupFailure(&std::cerr, app::PlatformNoticeHook(), result.error());
    return 1;
  }
  return 0;
}
