#include "app/installation/native_installation.h"

#include <vector>

#include "app/installation/native_server_database_error.h"
#include "app/installation/native_server_reset.h"
#include "app/installation/native_server_schema.h"
#include "app/installation/native_server_self_schema.h"
#include "app/installation/native_server_setup_probe.h"
#include "internal/httpapi/chain/desktop_static.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/server/serverinstallation/native_server_defaults.h"
#include "internal/webui/embed.h"

namespace kalvento::app::installation {

NativeServerSetup DefaultNativeServerSetup() {
  NativeServerSetup setup;
  setup.clock = [] { return clock::Now(); };
  setup.entropy = [](std::size_t n) { return ossl::RandomBytes(n); };
  setup.probe = ProbeNativeServerDatabase;
  setup.discover = [](const ctx::Context& c,
                      std::string_view dsn) -> errs::Result<NativeDatabaseList> {
    errs::Result<NativeDatabaseList> found = DiscoverNativeServerDatabases(c, dsn);
    if (!found) return errs::Fail(NativeServerDatabaseError(found.error()));
    return found;
  };
  setup.inspect = [](const ctx::Context& c, std::string_view dsn) -> errs::Result<std::string> {
    errs::Result<std::string> use = InspectNativeServerDatabase(c, dsn);
    if (!use) return errs::Fail(NativeServerDatabaseError(use.error()));
    return use;
  };
  setup.schema = PrepareNativeServerSchema;
  setup.self_schema = PrepareNativeServerSelfSchema;
  setup.reset_schema = PrepareNativeServerResetSchema;
  setup.interfaces = DiscoverNativeServerInterfaces;
  return setup;
}

errs::Result<std::shared_ptr<NativeInstallationContinuation>> NativeServerSetupHandler(
    const NativeServerSetupDeps& deps) {
  KV_ASSIGN_OR_RETURN(httpx::Handler assets, httpapi::chain::DesktopStaticHandler(webui::Bundle()));
  NativeInstallationOptions options;
  options.kind = "server";
  options.load = deps.load;
  options.open = startup::SystemVaultOpener();
  options.assets = std::move(assets);
  options.inspect_runtime = deps.inspect_runtime;
  options.config_from_profile = deps.config_from_profile;
  options.server = DefaultNativeServerSetup();
  return NewNativeInstallationHandler(std::move(options));
}

errs::Result<std::shared_ptr<NativeInstallationContinuation>> NativeDesktopSetupHandler(
    const NativeDesktopSetupDeps& deps) {
  KV_ASSIGN_OR_RETURN(httpx::Handler assets, httpapi::chain::DesktopStaticHandler(webui::Bundle()));
  NativeInstallationOptions options;
  options.kind = "desktop";
  options.load = deps.load;
  options.open = deps.open;
  options.assets = std::move(assets);
  options.inspect_runtime = deps.inspect_runtime;
  options.config_from_profile = deps.config_from_profile;
  KV_ASSIGN_OR_RETURN(std::shared_ptr<NativeNetworkController> network,
                      DefaultNativeNetworkController("desktop", deps.load, deps.open));
  if (network != nullptr) {
    options.network = [network](httpx::ResponseWriter& w, httpx::Request& r,
                                std::string_view step) { network->Serve(w, r, step); };
  }
  return NewNativeInstallationHandler(std::move(options));
}

httpx::Handler NativeInstallationHTTPHandler(std::shared_ptr<NativeInstallationContinuation> h) {
  return [h = std::move(h)](httpx::ResponseWriter& w, httpx::Request& r) { h->ServeHTTP(w, r); };
}

}  // namespace kalvento::app::installation
