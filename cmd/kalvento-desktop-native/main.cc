// The desktop edition's entry point: a version word, an install word, or
// the workstation.
//
// The workstation starts from its installation: the installed settings of
// the deployment "desktop" with the key from the protected key storage. The
// first start of a user on a new computer installs them (the current-user
// manifest and the key, as `install-config` does), so that it opens the
// installation flow. When KALVENTO_BOOTSTRAP_DIR is set in the environment,
// the environment itself names an installation whose key is already in the
// key storage (tests, development). An active installation runs the
// workstation; a pending one shows the installation flow, which pairs it
// with its server and activates it in place. Its window is the native web view when the build
// has one and a display opens; the loopback stand-in, serving the
// workstation's handler on the address KALVENTO_DESKTOP_LOOPBACK_ADDRESS
// names, takes its place when that setting is given (tests, development).

#include <iostream>
#include <string>
#include <vector>

#include "app/desktop/desktop_runtime.h"
#include "app/desktop/desktop_start.h"
#include "app/desktop/loopback_window.h"
#include "app/installation/native_installation.h"
#include "app/logging/startup_notice.h"
#include "app/startup/bootstrap_startup.h"
#include "app/startup/configured_data_dir.h"
#include "app/startup/load_config.h"
#include "internal/kernel/config/lookup.h"
#include "internal/kernel/version/version.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/startup/commandword.h"
#include "internal/services/startup/key_provider.h"
#include "internal/services/startup/runtime_overlay.h"
#include "internal/services/startup/user_install.h"

#if KV_WINDOW
#include "app/desktopwindow/webkit_window.h"
#include "internal/protocols/webview/webview_window.h"
#endif

namespace {

using namespace kalvento;

// An installation the environment names, instead of the user's.
bool EnvironmentInstallation(const config::Lookup& environment) {
  return config::Get(environment, "KALVENTO_BOOTSTRAP_DIR").has_value();
}

// The settings the installation is found through.
app::startup::InstalledSettingsLoader DesktopSettings(const config::Lookup& environment) {
  if (EnvironmentInstallation(environment)) {
    return [environment](std::string_view) -> errs::Result<app::startup::InstalledSettings> {
      return app::startup::InstalledSettings{.lookup = environment, .personal = true};
    };
  }
  return app::startup::LoadInstalledSettings;
}

app::desktop::DesktopStart DesktopStartOf(const config::Lookup& environment,
                                          const logx::Logger& logger) {
  const app::startup::InstalledSettingsLoader settings = DesktopSettings(environment);
  app::desktop::DesktopStart start;
  if (EnvironmentInstallation(environment)) {
    start.load_config = [settings]() -> errs::Result<app::startup::Config> {
      KV_ASSIGN_OR_RETURN(const app::startup::InstalledSettings installed, settings("desktop"));
      return app::startup::LoadConfiguredKeyWithRuntime(
          installed.lookup, app::startup::SystemVaultOpener(), app::startup::ProtectedKeyLoader());
    };
  } else {
    start.load_config = [] {
      return app::startup::LoadNativeConfigFrom(app::startup::SystemNativeConfigSources(),
                                                "desktop");
    };
  }
  start.installation = [settings] {
    return app::installation::NativeDesktopSetupHandler(
        {.load = settings,
         .open = app::startup::SystemVaultOpener(),
         .inspect_runtime = app::startup::InspectActivatedRuntime,
         .config_from_profile = app::startup::ConfigFromRuntimeProfile});
  };
  start.openers = [logger](const app::startup::Config& config) {
    return app::desktop::SystemOpeners(config, logger);
  };
  return start;
}

errs::Result<void> Start() {
  const config::Lookup environment = config::ProcessEnvironment();
  const std::optional<std::string> address =
      config::Get(environment, "KALVENTO_DESKTOP_LOOPBACK_ADDRESS");
#if KV_WINDOW
  // The display is opened on this, the main, task before any other starts.
  const bool windowed = !address && webview::DisplayAvailable();
#endif
  const logx::Logger logger = logx::Default();
  const auto run = [&](app::desktop::DesktopWindow& window) {
    return app::desktop::RunDesktop(ctx::Background(), DesktopStartOf(environment, logger), window,
                                    std::string(version::Current().version), logger);
  };
#if KV_WINDOW
  if (windowed) {
    webview::WebViewWindow view;
    app::desktopwindow::WebKitDesktopWindow window(view);
    return run(window);
  }
#endif
  if (!address) {
    return errs::Fail(errs::New(
        "desktop: no native window can open here; set KALVENTO_DESKTOP_LOOPBACK_ADDRESS to serve "
        "the workstation on a loopback address"));
  }
  app::desktop::LoopbackWindow window(*address, std::cout);
  return run(window);
}

// A failed start is shown in a dialog only where the window would have
// been: the loopback stand-in runs under tests and tools.
app::logging::NoticeHook ProgramNoticeHook() {
#if KV_WINDOW
  if (!config::Get(config::ProcessEnvironment(), "KALVENTO_DESKTOP_LOOPBACK_ADDRESS")) {
    return webview::StartupNoticeHook();
  }
  return app::logging::PlatformNoticeHook();
#else
  return app::logging::PlatformNoticeHook();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  errs::Result<void> result =
      app::startup::RunCommandWords(args, std::cout, "desktop", app::startup::InstallConfig,
                                    app::startup::InstallConfiguredDataDir, [] { return Start(); });
  if (!result) {
    app::logging::ReportStartupFailure(&std::cerr, ProgramNoticeHook(), result.error());
    return 1;
  }
  return 0;
}
