// The server edition's entry point: one command word, or the server.

#include <iostream>
#include <string>
#include <vector>

#include "app/headless_server.h"
#include "app/startup_notice.h"
#include "cmd/kalvento-server-native/command.h"
#include "internal/config/lookup.h"

namespace {

// The installation steps arrive with the native installation flow; until
// then the words are known but refused with a clear reason.
kalvento::errs::Result<std::string> NotYetInstallable(std::string_view deployment) {
  return kalvento::errs::Fail(kalvento::errs::Errorf(
      "app: installing the %s configuration is not available in this build", deployment));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kalvento;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto result = servernative::RunCommand(args, std::cout, NotYetInstallable, NotYetInstallable, [] {
    return app::RunHeadlessServer(config::ProcessEnvironment());
  });
  if (!result) {
    app::ReportStartupFailure(&std::cerr, app::PlatformNoticeHook(), result.error());
    return 1;
  }
  return 0;
}
