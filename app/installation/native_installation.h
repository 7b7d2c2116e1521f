#pragma once

// The installation flow's handlers as the two editions build them: the
// server's over the system's key vault and the PostgreSQL set-up
// functions, the desktop's with the workstation's pairing controller.

#include <memory>

#include "app/installation/native_network.h"
#include "internal/httpapi/installation/installation_handler.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/startup/key_provider.h"

namespace kalvento::app::installation {

using httpapi::installation::NativeInstallationOptions;
using httpapi::installation::NewNativeInstallationHandler;

// The production functions: the store's preparations against PostgreSQL,
// the system clock and random source, and the system's interface list.
NativeServerSetup DefaultNativeServerSetup();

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
