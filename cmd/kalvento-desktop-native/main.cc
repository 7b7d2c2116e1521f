// The desktop edition's entry point: a version word, or the workstation.
//
// The workstation starts from an active installation: the installed
// settings of the deployment "desktop" (or, when KALVENTO_BOOTSTRAP_DIR is
// set in the environment, the environment itself) with the key from the
// protected key storage. Its window is the loopback stand-in, serving the
// workstation's handler on the address KALVENTO_DESKTOP_LOOPBACK_ADDRESS
// names, until the native window shell takes its place.

#include <iostream>
#include <string>
#include <vector>

#include "app/desktop/desktop_runtime.h"
#include "app/desktop/loopback_window.h"
#include "app/logging/startup_notice.h"
#include "app/startup/bootstrap_startup.h"
#include "app/startup/commandword.h"
#include "app/startup/key_provider.h"
#include "app/startup/user_install.h"
#include "internal/kernel/config/lookup.h"
#include "internal/kernel/version/version.h"
#include "internal/platform/logx/logger.h"

namespace {

using namespace kalvento;

errs::Result<app::startup::Config> LoadDesktopConfig(const config::Lookup& environment) {
  if (config::Get(environment, "KALVENTO_BOOTSTRAP_DIR")) {
    return app::startup::LoadConfiguredKeyWithRuntime(
        environment, app::startup::SystemVaultOpener(), app::startup::ProtectedKeyLoader());
  }
  KV_ASSIGN_OR_RETURN(const app::startup::InstalledSettings settings,
                      app::startup::LoadInstalledSettings("desktop"));
  return app::startup::LoadConfiguredKeyWithRuntime(
      settings.lookup, app::startup::SystemVaultOpener(), app::startup::ProtectedKeyLoader());
}

errs::Result<void> Start() {
  const config::Lookup environment = config::ProcessEnvironment();
  KV_ASSIGN_OR_RETURN(const app::startup::Config config, LoadDesktopConfig(environment));
  const std::optional<std::string> address =
      config::Get(environment, "KALVENTO_DESKTOP_LOOPBACK_ADDRESS");
  if (!address) {
    return errs::Fail(errs::New(
        "desktop: this build has no native window; set KALVENTO_DESKTOP_LOOPBACK_ADDRESS to serve "
        "the workstation on a loopback address"));
  }
  const logx::Logger logger = logx::Default();
  app::desktop::LoopbackWindow window(*address, std::cout);
  return app::desktop::RunDesktop(ctx::Background(), config,
                                  app::desktop::SystemOpeners(config, logger), window,
                                  std::string(version::Current().version), logger);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  errs::Result<void> result = [&]() -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const bool answered, app::startup::AnswerVersion(args, std::cout));
    if (answered) return {};
    KV_TRY(app::startup::CheckCommandWord(args, std::span<const std::string_view>()));
    return Start();
  }();
  if (!result) {
    app::logging::ReportStartupFailure(&std::cerr, app::logging::PlatformNoticeHook(),
                                       result.error());
    return 1;
  }
  return 0;
}
