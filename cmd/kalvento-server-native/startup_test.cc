#include "cmd/kalvento-server-native/startup.h"

#include <gtest/gtest.h>

namespace kalvento::servernative {
namespace {

TEST(StartupServerRuleTest, OnlyAnUninstalledEnvironmentServerRunsTheDevelopmentServer) {
  using Env = std::map<std::string, std::string, std::less<>>;
  const Env run{{"KALVENTO_ENV", "development"},
                {"KALVENTO_DEMO", "1"},
                {"KALVENTO_DB_DSN", "postgres://kalvento_appruntime@127.0.0.1:25432/kalvento_run"},
                {"KALVENTO_MASTER_KEY_FILE", "/run/master.key"},
                {"KALVENTO_LISTEN_ADDRESS", "127.0.0.1:8088"},
                {"KALVENTO_PUBLIC_ORIGIN", "https://127.0.0.1:8088"}};
  auto with = [&](Env changes) {
    Env e = run;
    for (auto& [k, v] : changes) e[k] = v;
    return e;
  };
  struct Case {
    const char* name;
    Env env;
    bool manifest;
    bool development;
  };
  const Case cases[] = {
      {"scripts/run", run, false, true},
      {"database only", {{"KALVENTO_DB_DSN", "postgres://x@h/db"}}, false, true},
      {"listen address only", {{"KALVENTO_LISTEN_ADDRESS", "127.0.0.1:8088"}}, false, true},
      {"nothing configured", {}, false, false},
      {"blank settings", {{"KALVENTO_DB_DSN", " "}, {"KALVENTO_LISTEN_ADDRESS", ""}}, false, false},
      {"installed manifest", run, true, false},
      {"installation directory", with({{"KALVENTO_BOOTSTRAP_DIR", "/x/bootstrap"}}), false, false},
      {"runtime profile", with({{"KALVENTO_RUNTIME_PROFILE", "/x/profile"}}), false, false},
      {"protected key", with({{"KALVENTO_KEY_PROVIDER", " os "}}), false, false},
      {"other key provider", with({{"KALVENTO_KEY_PROVIDER", ""}}), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DevelopmentServerRequested(config::MapLookup(c.env), c.manifest), c.development);
  }
}

}  // namespace
}  // namespace kalvento::servernative
