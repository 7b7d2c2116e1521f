// The desktop program as a process on the fixture's virtual display: a
// fresh workstation (its key in the key storage, nothing paired) opens its
// native window, titled "Kalvento", with the installation flow, and SIGTERM
// ends it with status 0.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

TEST(DesktopWindowProcessTest, AFreshWorkstationOpensItsWindowAndEndsOnSigterm) {
  auto used = webview::webviewtest::UseFixtureDisplay();
  ASSERT_TRUE(used) << used.error().Message();
  app::apptest::StartupHome home;
  app::apptest::ScopedProcessHome process(home.home());
  const std::string vault_dir = home.home() + "/vault";
  std::filesystem::create_directories(vault_dir);
  auto vault = keyvault::Open(vault_dir, "desktop");
  ASSERT_TRUE(vault);
  ASSERT_TRUE(keyvault::Load(vault->get(), /*create=*/true));
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"KALVENTO_KEY_PROVIDER", "os"},
           {"KALVENTO_KEY_VAULT_DIR", vault_dir},
           {"KALVENTO_DEPLOYMENT", "desktop"},
           {"KALVENTO_BOOTSTRAP_DIR", home.home() + "/installation"},
           {"KALVENTO_DATA_DIR", home.home() + "/workstation"},
           {"KALVENTO_LOG_DIR", home.home() + "/logs"}}) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ::unsetenv("KALVENTO_DESKTOP_LOOPBACK_ADDRESS");
  ASSERT_FALSE(WindowShown("Kalvento")) << "a window of that title is already on the display";

  const std::string errors = home.home() + "/stderr";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::freopen("/dev/null", "r", stdin);
    std::freopen(errors.c_str(), "w", stderr);
    ::execl(KV_DESKTOP, KV_DESKTOP, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool shown = false;
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 300 && !shown && !ended; ++i) {
    shown = WindowShown("Kalvento");
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!shown && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    ::kill(pid, shown ? SIGTERM : SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  const std::string said = ReadFile(errors);
  EXPECT_TRUE(shown) << said;
  EXPECT_FALSE(ended) << "the program ended before its window showed: " << said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << said;
  EXPECT_EQ(said.find("could not be started"), std::string::npos) << said;
}

}  // namespace
}  // namespace kalvento
