// The desktop program as a process on the fixture's virtual display: a
// fresh workstation opens its native window, titled "Kalvento", with the
// installation flow, and SIGTERM ends it with status 0. Fresh means either
// a new computer (a home and nothing else: the first start installs the
// user and its key) or an installation the environment names whose key is
// in the key storage. An unknown command word is refused naming the words
// the program knows.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/apptest/startup_test_support.h"
#include "internal/kernel/keyvault/keyvault.h"
#include "internal/protocols/webview/webviewtest/driver.h"

namespace kalvento {
namespace {

// True once a top-level window of exactly that title is on the display.
bool WindowShown(const std::string& title) {
  FILE* tree = ::popen("xwininfo -root -tree 2>/dev/null", "r");
  if (tree == nullptr) return false;
  std::string text;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, tree)) text.append(buffer, n);
  ::pclose(tree);
  return text.find("\"" + title + "\":") != std::string::npos;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program in the process's environment until its window shows (or
// it ends); its standard error.
struct Ran {
  bool shown = false;
  bool ended_early = false;
  int status = 0;
  std::string said;
};
Ran RunUntilShown(const std::string& errors, const std::vector<std::string>& args = {}) {
  Ran ran;
  const pid_t pid = ::fork();
  if (pid < 0) return ran;
  if (pid == 0) {
    std::freopen("/dev/null", "r", stdin);
    std::freopen(errors.c_str(), "w", stderr);
    std::vector<char*> argv{const_cast<char*>(KV_DESKTOP)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KV_DESKTOP, argv.data());
    ::_exit(127);
  }
  bool ended = false;
  for (int i = 0; i < 300 && !ran.shown && !ended; ++i) {
    ran.shown = WindowShown("Kalvento");
    ended = ::waitpid(pid, &ran.status, WNOHANG) == pid;
    if (!ran.shown && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ran.ended_early = ended;
  if (!ended) {
    ::kill(pid, ran.shown ? SIGTERM : SIGKILL);
    ::waitpid(pid, &ran.status, 0);
  }
  ran.said = ReadFile(errors);
  return ran;
}

// Clears every setting of the program for one test and puts them back.
class ScopedKalventoEnvironment {
 public:
  ScopedKalventoEnvironment() {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (!entry.starts_with("KALVENTO_")) continue;
      const std::size_t eq = entry.find('=');
      saved_.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    for (const auto& [name, value] : saved_) ::unsetenv(name.c_str());
  }
  ~ScopedKalventoEnvironment() {
    for (char** e = environ; *e != nullptr;) {
      const std::string entry(*e);
      if (entry.starts_with("KALVENTO_")) {
        ::unsetenv(entry.substr(0, entry.find('=')).c_str());
      } else {
        ++e;
      }
    }
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

bool MachineInstallationExists() {
  return std::filesystem::exists("/etc/kalvento/kalvento.env") ||
         std::filesystem::exists("/etc/kalvento/master.key") ||
         std::filesystem::exists("/var/lib/kalvento");
}

TEST(DesktopWindowProcessTest, AFreshWorkstationOpensItsWindowAndEndsOnSigterm) {
  auto used = webview::webviewtest::UseFixtureDisplay();
  ASSERT_TRUE(used) << used.error().Message();
  if (MachineInstallationExists()) GTEST_SKIP() << "a machine-wide installation exists";
  struct Case {
    const char* name;
    // Given the home, the settings of the start; none for a new computer.
    std::function<std::vector<std::pair<std::string, std::string>>(const std::string&)> settings;
  };
  const Case cases[] = {
      {"a new computer",
       [](const std::string&) { return std::vector<std::pair<std::string, std::string>>{}; }},
      {"an installation the environment names",
       [](const std::string& home) {
         const std::string vault_dir = home + "/vault";
         std::filesystem::create_directories(vault_dir);
         auto vault = keyvault::Open(vault_dir, "desktop");
         EXPECT_TRUE(vault && keyvault::Load(vault->get(), /*create=*/true));
         return std::vector<std::pair<std::string, std::string>>{
             {"KALVENTO_KEY_PROVIDER", "os"},
             {"KALVENTO_KEY_VAULT_DIR", vault_dir},
             {"KALVENTO_DEPLOYMENT", "desktop"},
             {"KALVENTO_BOOTSTRAP_DIR", home + "/installation"},
             {"KALVENTO_DATA_DIR", home + "/workstation"},
             {"KALVENTO_LOG_DIR", home + "/logs"}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::apptest::StartupHome home;
    app::apptest::ScopedProcessHome process(home.home());
    ScopedKalventoEnvironment clean;
    for (const auto& [name, value] : c.settings(home.home())) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    ASSERT_FALSE(WindowShown("Kalvento")) << "a window of that title is already on the display";
    const Ran ran = RunUntilShown(home.home() + "/stderr");
    EXPECT_TRUE(ran.shown) << ran.said;
    EXPECT_FALSE(ran.ended_early) << "the program ended before its window showed: " << ran.said;
    EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0)
        << ran.status << " " << ran.said;
    EXPECT_EQ(ran.said.find("could not be started"), std::string::npos) << ran.said;
  }
}

TEST(DesktopWindowProcessTest, AnUnknownWordIsRefusedNamingTheKnownWords) {
  app::apptest::StartupHome home;
  // Without a display the refusal is the text on standard error alone.
  const char* display = std::getenv("DISPLAY");
  const std::optional<std::string> was =
      display != nullptr ? std::optional<std::string>(display) : std::nullopt;
  ::unsetenv("DISPLAY");
  const Ran ran = RunUntilShown(home.home() + "/stderr", {"serve"});
  EXPECT_FALSE(ran.shown);
  EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 1) << ran.status;
  EXPECT_NE(ran.said.find("kalvento: unbekannter Befehl \"serve\" — bekannt sind install-config, "
                          "install-datadir"),
            std::string::npos)
      << ran.said;
  if (was) ::setenv("DISPLAY", was->c_str(), 1);
}

}  // namespace
}  // namespace kalvento
