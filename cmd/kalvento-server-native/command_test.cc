#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "app/startup/configured_data_dir.h"
#include "internal/kernel/version/version.h"
#include "internal/services/startup/commandword.h"

namespace kalvento::servernative {
namespace {

using app::startup::InstallFunc;
using app::startup::RunCommandWords;
using app::startup::StartFunc;

struct Calls {
  std::vector<std::string> log;
  InstallFunc Install(std::string name) {
    return [this, name](std::string_view deployment) -> errs::Result<std::string> {
      log.push_back(name + ":" + std::string(deployment));
      return "/path/" + name;
    };
  }
  StartFunc Start() {
    return [this]() -> errs::Result<void> {
      log.push_back("start");
      return {};
    };
  }
};

TEST(RunCommand, UsageNamesEveryWordAndTheWindow) {
  for (const std::string_view deployment : {"server", "desktop"}) {
    SCOPED_TRACE(deployment);
    const std::string text = app::startup::UsageText(deployment);
    for (const std::string_view word :
         {"install-config", "install-datadir", "--version", "--help", "Fenster"}) {
      EXPECT_NE(text.find(word), std::string::npos) << word;
    }
  }
}

TEST(RunCommand, DispatchesEachWord) {
  const version::Info info = version::Current();
  const std::string version_line =
      "Kalvento " + info.version + " (gebaut " + info.build_date + ")\n";
  struct Case {
    std::string name;
    std::string deployment;
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"no word", "server", {}, "", {"start"}},
      {"empty word", "server", {""}, "", {"start"}},
      {"process serial number", "server", {"-psn_0_12345"}, "", {"start"}},
      {"version with blanks", "server", {"  version  "}, version_line, {}},
      {"-v", "server", {"-v"}, version_line, {}},
      {"--version", "server", {"--version"}, version_line, {}},
      {"-version", "server", {"-version", "more"}, version_line, {}},
      {"data dir with extra",
       "server",
       {"install-datadir", "extra"},
       "/path/dir\n",
       {"dir:server"}},
      {"config", "server", {" install-config "}, "/path/config\n", {"config:server"}},
      // The workstation program answers the same words for its own
      // deployment.
      {"desktop start", "desktop", {}, "", {"start"}},
      {"desktop config", "desktop", {"install-config"}, "/path/config\n", {"config:desktop"}},
      {"desktop data dir", "desktop", {"install-datadir"}, "/path/dir\n", {"dir:desktop"}},
      // A help word prints the usage and starts nothing.
      {"--help", "server", {"--help"}, app::startup::UsageText("server"), {}},
      {"-h desktop", "desktop", {" -h "}, app::startup::UsageText("desktop"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    std::ostringstream out;
    auto r = RunCommandWords(c.args, out, c.deployment, calls.Install("config"),
                             calls.Install("dir"), calls.Start());
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(calls.log, c.calls);
  }
}

// Both programs name the words they know, so that a mistyped word tells
// what to type instead.
TEST(RunCommand, RefusesUnknownWordNamingInstallWords) {
  for (const std::string_view deployment : {"server", "desktop"}) {
    SCOPED_TRACE(deployment);
    Calls calls;
    std::ostringstream out;
    auto r = RunCommandWords({{" serve "}}, out, deployment, calls.Install("config"),
                             calls.Install("dir"), calls.Start());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(
        r.error().Message(),
        "kalvento: unbekannter Befehl \"serve\" — bekannt sind install-config, install-datadir");
    EXPECT_TRUE(calls.log.empty());
    EXPECT_EQ(out.str(), "");
  }
}

TEST(RunCommand, PassesInstallAndStartFailures) {
  std::ostringstream out;
  const InstallFunc failing = [](std::string_view) -> errs::Result<std::string> {
    return errs::Fail(errs::New("install failed"));
  };
  const StartFunc start = []() -> errs::Result<void> { return errs::Fail(errs::New("no db")); };
  const std::vector<std::string> install{"install-config"};
  auto r = RunCommandWords(install, out, "server", failing, failing, start);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "install failed");
  auto s = RunCommandWords({}, out, "server", failing, failing, start);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "no db");
  EXPECT_EQ(out.str(), "");
}

// Sets and clears process variables for one test and puts them back after.
class ScopedProcessEnv {
 public:
  void Set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedProcessEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The two install words as the program runs them, under a temporary home:
// the manifest, the key in the user's file-backed keychain, and the private
// data directory.
TEST(StartupInstallWords, PrepareAPersonalInstallationForReal) {
  for (const char* machine :
       {"/etc/kalvento/kalvento.env", "/etc/kalvento/master.key", "/var/lib/kalvento"}) {
    if (std::filesystem::exists(machine)) GTEST_SKIP() << machine << " exists on this machine";
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "kv-install-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path home = tmpl;
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{home};
  ScopedProcessEnv env;
  env.Set("HOME", home.string());
  env.Set("XDG_CONFIG_HOME", (home / ".config").string());
  env.Set("XDG_DATA_HOME", (home / ".local/share").string());
  env.Set("XDG_STATE_HOME", (home / ".local/state").string());
  for (const char* name :
       {"KALVENTO_MASTER_KEY", "KALVENTO_MASTER_KEY_FILE", "KALVENTO_DB_DSN", "KALVENTO_CONFIG_DIR",
        "KALVENTO_DATA_DIR", "KALVENTO_LOG_DIR", "KALVENTO_DEV_INSTANCE", "KALVENTO_KEY_VAULT_DIR",
        "KALVENTO_BOOTSTRAP_DIR", "KALVENTO_RUNTIME_PROFILE", "KALVENTO_DEPLOYMENT",
        "KALVENTO_KEY_PROVIDER"}) {
    env.Set(name, std::nullopt);
  }
  const StartFunc start = []() -> errs::Result<void> {
    return errs::Fail(errs::New("the server must not start"));
  };
  const auto run = [&](std::vector<std::string> args) {
    std::ostringstream out;
    auto r = RunCommandWords(args, out, "server", app::startup::InstallConfig,
                             app::startup::InstallConfiguredDataDir, start);
    EXPECT_TRUE(r) << r.error().Message();
    return out.str();
  };

  const std::filesystem::path manifest = home / ".config/kalvento-server/kalvento.env";
  EXPECT_EQ(run({"install-config"}), manifest.string() + "\n");
  const std::string written = ReadWholeFile(manifest);
  EXPECT_TRUE(written.starts_with("# Kalvento current-user installation; no secrets.\n"));
  const std::filesystem::path keychain = home / ".local/share/kalvento/keychain";
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(keychain), {}), 1);

  const std::filesystem::path data = home / ".local/share/kalvento-server";
  EXPECT_EQ(run({"install-datadir", "further"}), data.string() + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // Installing again changes nothing.
  EXPECT_EQ(run({" install-config "}), manifest.string() + "\n");
  EXPECT_EQ(ReadWholeFile(manifest), written);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(keychain), {}), 1);

  EXPECT_EQ(app::startup::InstallConfig("kiosk").error().Message(),
            "app: unknown deployment \"kiosk\"");
}

}  // namespace
}  // namespace kalvento::servernative
