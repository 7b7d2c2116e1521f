#pragma once

// The installation handler of the server window. While the installation is
// pending, the window is served the web application's files and a small API
// under "/api/v1/" (set-up state, database discovery and check, the server
// and resume calls); every other API path answers setup.incomplete. The
// continuation of the window hands GET "/api/v1/setup/state" to
// ServeNativeSetupState with an activation callback, so an installation
// that the API has made active is activated in place, without a restart.

#include <memory>
#include <string>

#include "app/installation/native_network.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/server/serverinstallation/native_installation_types.h"
#include "internal/services/startup/key_provider.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::app::installation {

// What the installation handler is built from.
struct NativeInstallationOptions {
  std::string kind;  // "server" on this edition
  startup::InstalledSettingsLoader load;
  startup::VaultOpener open;
  httpx::Handler assets;  // the web application's files
  NativeRuntimeInspector inspect_runtime;
  NativeProfileConfig config_from_profile;
  NativeServerSetup server;
  // The workstation's pairing steps; only for kind "desktop".
  std::shared_ptr<NativeNetworkController> network;
};

// The production functions: the store's preparations against PostgreSQL,
// the system clock and random source, and the system's interface list.
NativeServerSetup DefaultNativeServerSetup();

// Builds the handler; fails with setup.already_completed when the
// installation is already active, and with the personal-configuration error
// when the options are incomplete or the installation is not a personal one.
errs::Result<std::shared_ptr<NativeInstallationContinuation>> NewNativeInstallationHandler(
    NativeInstallationOptions options);

// The server edition's handler: kind "server", the embedded web
// application, the system's key vault and DefaultNativeServerSetup. The
// three functions come from the installed-settings and runtime-profile
// loaders of the start-up.
struct NativeServerSetupDeps {
  startup::InstalledSettingsLoader load;
  NativeRuntimeInspector inspect_runtime;
  NativeProfileConfig config_from_profile;
};
errs::Result<std::shared_ptr<NativeInstallationContinuation>> NativeServerSetupHandler(
    const NativeServerSetupDeps& deps);

// The desktop edition's handler: kind "desktop", the embedded web
// application, the key vault given and the default pairing controller over
// the same loader and vault.
struct NativeDesktopSetupDeps {
  startup::InstalledSettingsLoader load;
  startup::VaultOpener open;
  NativeRuntimeInspector inspect_runtime;
  NativeProfileConfig config_from_profile;
};
errs::Result<std::shared_ptr<NativeInstallationContinuation>> NativeDesktopSetupHandler(
    const NativeDesktopSetupDeps& deps);

// The handler as an httpx::Handler (ServeHTTP).
httpx::Handler NativeInstallationHTTPHandler(std::shared_ptr<NativeInstallationContinuation> h);

}  // namespace kalvento::app::installation
