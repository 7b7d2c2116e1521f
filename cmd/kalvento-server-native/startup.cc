#include "cmd/kalvento-server-native/startup.h"

#include <sys/stat.h>

#include <string>

#include "app/server/headless_server.h"
#include "app/server/server_start.h"
#include "internal/kernel/config/paths.h"

#if KV_WINDOW
#include "internal/protocols/webview/webview_window.h"
#endif

namespace kalvento::servernative {
namespace {

std::string TrimmedSetting(const config::Lookup& env, std::string_view name) {
  std::string v = config::Get(env, name).value_or("");
  const std::size_t first = v.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return v.substr(first, v.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

bool DevelopmentServerRequested(const config::Lookup& env, bool manifest_installed) {
  const bool configured = !TrimmedSetting(env, "KALVENTO_DB_DSN").empty() ||
                          !TrimmedSetting(env, "KALVENTO_LISTEN_ADDRESS").empty();
  const bool installation = !TrimmedSetting(env, "KALVENTO_BOOTSTRAP_DIR").empty() ||
                            !TrimmedSetting(env, "KALVENTO_RUNTIME_PROFILE").empty() ||
                            TrimmedSetting(env, "KALVENTO_KEY_PROVIDER") == "os";
  return configured && !installation && !manifest_installed;
}

bool ServerManifestInstalled(const config::Lookup& env) {
  auto plan = config::UserInstallPaths(config::kPlatform, env, config::UserHome(), config::kServer);
  if (!plan) return false;
  struct stat info {};
  return ::lstat(plan->env_file.c_str(), &info) == 0;
}

errs::Result<void> StartProgram(const config::Lookup& env) {
  if (DevelopmentServerRequested(env, ServerManifestInstalled(env))) {
    return app::server::RunHeadlessServer(env);
  }
#if KV_WINDOW
  // The display is opened on this, the main, task before any other starts.
  if (webview::DisplayAvailable()) {
    webview::WebViewWindow window;
    return app::server::StartServer(app::server::ServerDependencies(window));
  }
#endif
  // Before any other thread: the window takes the stop signals.
  app::server::HeadlessServerWindow window;
  return app::server::StartServer(app::server::ServerDependencies(window));
}

app::logging::NoticeHook ProgramNoticeHook() {
#if KV_WINDOW
  return webview::StartupNoticeHook();
#else
  return app::logging::PlatformNoticeHook();
#endif
}

}  // namespace kalvento::servernative
