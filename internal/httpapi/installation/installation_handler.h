#pragma once

// The installation handler of the server window. While the installation is
// pending, the window is served the web application's files and a small API
// under "/api/v1/" (set-up state, database discovery and check, the server
// and resume calls); every other API path answers setup.incomplete. The
// continuation of the window hands GET "/api/v1/setup/state" to
// ServeNativeSetupState with an activation callback, so an installation
// that the API has made active is activated in place, without a restart.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/server/serverinstallation/native_installation_types.h"
#include "internal/services/startup/key_provider.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::httpapi::installation {

// Serves POST "/api/v1/installation/network/<step>" of a pending desktop
// installation: the workstation's pairing steps.
using NativePairingSteps =
    std::function<void(httpx::ResponseWriter&, httpx::Request&, std::string_view step)>;

// What the installation handler is built from.
struct NativeInstallationOptions {
  std::string kind;  // "server" on this edition
  app::startup::InstalledSettingsLoader load;
  app::startup::VaultOpener open;
  httpx::Handler assets;  // the web application's files
  app::installation::NativeRuntimeInspector inspect_runtime;
  app::installation::NativeProfileConfig config_from_profile;
  app::installation::NativeServerSetup server;
  // The workstation's pairing steps; only for kind "desktop".
  NativePairingSteps network;
};

// Builds the handler; fails with setup.already_completed when the
// installation is already active, and with the personal-configuration error
// when the options are incomplete or the installation is not a personal one.
errs::Result<std::shared_ptr<app::installation::NativeInstallationContinuation>>
NewNativeInstallationHandler(NativeInstallationOptions options);

}  // namespace kalvento::httpapi::installation
