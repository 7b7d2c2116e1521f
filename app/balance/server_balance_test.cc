// The built server program with its balance: started as the run script
// starts it, first with the simulated balance the environment chooses, then
// with a stored serial balance on a pseudo-terminal that this machine's
// device listing offers, then with one it does not offer, then with the
// listed one assigned over the device routes while it runs; each time a
// weight is asked over TLS with curl. The balance is the simulated balance
// of the device layer served on a TCP listener and reached through a
// pseudo-terminal that socat links to it. The listed link lives in a device
// folder of the server's own (a private mount namespace), so the real
// listing of /dev offers it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/open_store.h"
#include "devices/scale/scale_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/setup/repository.h"
#include "internal/services/startup/config.h"

extern char** environ;

namespace kalvento::app::balance {
namespace {

namespace fx = devices::scale::fixtures;

struct Ran {
  int status = -1;
  std::string output;
};

// A shell command's status and output (stdout and stderr), bounded in time.
Ran Shell(const std::string& command) {
  Ran r;
  FILE* p = ::popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class BalanceRuntimeServerTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = Env("KALVENTO_TEST_SERVER_BINARY");
    prepare_ = Env("KALVENTO_TEST_PREPARE_DATABASE");
    repo_ = Env("KALVENTO_TEST_REPO");
    if (server_.empty() || prepare_.empty() || repo_.empty()) {
      GTEST_SKIP() << "the server program is not named";
    }
    if (Env("KALVENTO_TEST_SUPER_DATABASE_URL").empty()) {
      GTEST_SKIP() << "KALVENTO_TEST_SUPER_DATABASE_URL is not set";
    }
    const std::string pg = "bash " + repo_ + "/scripts/postgres";
    db_ = "kalvento_balance_" + std::to_string(::getpid());
    const Ran drop =
        Shell("psql -X -q \"$(" + pg + " url super postgres)\" -c \"DROP DATABASE IF EXISTS " +
              db_ + " WITH (FORCE)\"");
    ASSERT_EQ(drop.status, 0) << drop.output;
    const Ran made = Shell(pg + " database " + db_ + " >/dev/null && " + prepare_ + " \"$(" + pg +
                           " url appowner " + db_ + ")\" kalvento_appruntime >/dev/null");
    ASSERT_EQ(made.status, 0) << made.output;
    const Ran dsn = Shell(pg + " url appruntime " + db_);
    ASSERT_EQ(dsn.status, 0) << dsn.output;
    dsn_ = Trimmed(dsn.output);
    key_hex_ = Trimmed(Shell("od -An -tx1 -N32 /dev/urandom | tr -d \" \\n\"").output);
    ASSERT_EQ(key_hex_.size(), 64u);
    std::ofstream(dir_.path() + "/master.key") << key_hex_;
    std::filesystem::permissions(
        dir_.path() + "/master.key",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    port_ = FreePort();
    origin_ = "https://127.0.0.1:" + std::to_string(port_);
  }

  void TearDown() override {
    Stop();
    if (!db_.empty()) {
      Shell("psql -X -q \"$(bash " + repo_ +
            "/scripts/postgres url super postgres)\" -c \"DROP DATABASE IF EXISTS " + db_ +
            " WITH (FORCE)\" >/dev/null");
    }
  }

  // Starts the server as the run script does, with the balance settings
  // given; with a listed port, in a device folder of its own that offers
  // that port as /dev/ttyUSB0.
  void Start(const std::string& scale_mode, const std::string& listed_pty = "") {
    std::ostringstream script;
    script << "set -e\n";
    if (!listed_pty.empty()) {
      script << "old=" << dir_.path() << "/olddev\nmkdir -p \"$old\"\n"
             << "mount --rbind /dev \"$old\"\n"
             << "mount -t tmpfs -o mode=755 tmpfs /dev\n"
             << "for f in null zero full random urandom tty ptmx; do touch /dev/$f; "
                "mount --bind \"$old/$f\" /dev/$f; done\n"
             << "mkdir /dev/pts /dev/shm\nmount --bind \"$old/pts\" /dev/pts\n"
             << "mount -t tmpfs tmpfs /dev/shm\nln -s /proc/self/fd /dev/fd\n"
             << "ln -s " << listed_pty << " /dev/ttyUSB0\n";
    }
    script << "while read -r name; do unset \"$name\"; done < <(compgen -e | grep -E "
              "'^(KALVENTO_|PG)' || true)\n"
           << "export KALVENTO_ENV=development KALVENTO_DEMO=1\n"
           << "export KALVENTO_DB_DSN='" << dsn_ << "'\n"
           << "export KALVENTO_MASTER_KEY_FILE=" << dir_.path() << "/master.key\n"
           << "export KALVENTO_DATA_DIR=" << dir_.path() << "/data KALVENTO_LOG_DIR=" << dir_.path()
           << "/log KALVENTO_CONFIG_DIR=" << dir_.path() << "/config\n"
           << "export KALVENTO_LISTEN_ADDRESS=127.0.0.1:" << port_
           << " KALVENTO_PUBLIC_ORIGIN=" << origin_ << "\n"
           << "export KALVENTO_SCALE_MODE=" << scale_mode << "\n"
           << "exec " << server_ << " >>" << dir_.path() << "/server.log 2>&1\n";
    const std::string path = dir_.path() + "/start.sh";
    std::ofstream(path) << script.str();
    std::vector<std::string> args = {"bash", path};
    if (!listed_pty.empty()) {
      args = {"unshare", "--mount", "--propagation", "private", "bash", path};
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    for (int i = 0; i < 300; ++i) {
      if (Shell("curl -fsS --cacert " + CA() + " " + origin_ + "/api/v1/info -o /dev/null")
              .status == 0) {
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        FAIL() << "the server ended: " << Log();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the server did not answer: " << Log();
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string CA() const { return dir_.path() + "/data/tls/ca.pem"; }
  std::string Log() const {
    std::ifstream in(dir_.path() + "/server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // curl over TLS with the session's cookie jar; the body, then a blank and
  // the status.
  std::string Curl(const std::string& args) {
    return Shell("curl -sS --cacert " + CA() + " -b " + dir_.path() + "/jar -c " + dir_.path() +
                 "/jar -w \" %{http_code}\" " + args)
        .output;
  }

  void SignIn() {
    Curl(
        "-X POST -H \"Content-Type: application/json\" -d "
        "\"{\\\"demo\\\":true,\\\"language\\\":\\\"de\\\"}\" " +
        origin_ + "/api/v1/setup/complete");
    const std::string login = Curl(
        "-X POST -H \"Content-Type: application/json\" -d "
        "\"{\\\"email\\\":\\\"demo@demo.kalvento.invalid\\\",\\\"password\\\":\\\"x\\\"}\" " +
        origin_ + "/api/v1/auth/login");
    ASSERT_TRUE(login.ends_with(" 200")) << login;
  }

  // A settled weight: waits up to 15 s for a load to settle, 3.4 s when
  // nothing is expected to.
  std::string Weight(bool settles = true) {
    return Curl(origin_ + "/api/v1/scale/weight" + (settles ? "?wait=15000" : ""));
  }

  // Stores the assignment as the device routes would; an empty one clears
  // it.
  void StoreScale(const std::string& scale) {
    config::Config inner;
    inner.database.dsn = dsn_;
    std::string key;
    for (std::size_t i = 0; i < key_hex_.size(); i += 2) {
      key.push_back(static_cast<char>(std::stoi(key_hex_.substr(i, 2), nullptr, 16)));
    }
    inner.master_key = ossl::SecretBytes(key);
    inner.data_dir = dir_.path() + "/data";
    inner.log_dir = dir_.path() + "/log";
    const startup::Config config(std::move(inner));
    logx::ScopedDefaultCapture quiet;
    auto st = runtime::OpenStore(logx::Default(), config, false);
    ASSERT_TRUE(st) << st.error().Message();
    const setup::Repository repository(**st);
    auto saved = repository.SaveDevices(
        ctx::Background(),
        setup::Devices{.scale = scale, .scale_dialect = scale.empty() ? "" : "mtsics"});
    EXPECT_TRUE(saved) << saved.error().Message();
    EXPECT_TRUE((*st)->Close());
  }

  fx::TempDir dir_;
  std::string server_, prepare_, repo_, db_, dsn_, key_hex_, origin_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(BalanceRuntimeServerTest, TheServersBalanceAnswersAWeightOverTLS) {
  Start("simulated");
  SignIn();
  // Nothing lies on the simulated balance's pan.
  std::string weighed = Weight(false);
  EXPECT_NE(weighed.find(R"("ok":true,"connected":true,"simulated":true,"grams":0,)"),
            std::string::npos)
      << weighed;
  EXPECT_NE(weighed.find(R"("advice":"pan-empty",)"), std::string::npos) << weighed;
  EXPECT_TRUE(weighed.ends_with(" 200")) << weighed;
  Stop();

  // A stored serial balance on a pseudo-terminal that the listing offers.
  if (Shell("unshare --mount --propagation private true").status != 0) {
    GTEST_SKIP() << "no private mount namespace for a device folder of the server's own";
  }
  fx::Bridge bridge(fx::SettledSimulator("mtsics", fx::G("12.5")), dir_.path() + "/bridged");
  StoreScale("/dev/ttyUSB0");
  Start("off", std::filesystem::canonical(bridge.path()).string());
  // The restart ended the session of the stopped server: signed in again.
  SignIn();
  weighed = Weight();
  EXPECT_NE(
      weighed.find(R"("ok":true,"connected":true,"simulated":false,"grams":12.5,"stable":true,)"),
      std::string::npos)
      << weighed << Log();
  EXPECT_NE(weighed.find(R"("advice":"ready",)"), std::string::npos) << weighed;
  Stop();

  // A stored port outside the listing (a pseudo-terminal that socat links
  // to the balance's TCP listener) is never opened.
  const std::string link = dir_.path() + "/ttyUSB0";
  fx::Socat socat(link, bridge.tcp_address());
  ASSERT_TRUE(socat.started());
  const int sessions = bridge.Sessions();
  StoreScale(link);
  Start("off");
  SignIn();
  weighed = Weight(false);
  EXPECT_EQ(weighed, R"({"ok":false,"code":"scale.agent_unreachable","connected":false,)"
                     R"("simulated":false})"
                     "\n 200")
      << Log();
  EXPECT_EQ(bridge.Sessions(), sessions);
  Stop();

  // An administrator assigns the listed balance while the server runs: it
  // switches at once and the next weight read reaches it.
  StoreScale("");
  Start("off", std::filesystem::canonical(bridge.path()).string());
  SignIn();
  const std::string put = Curl(
      "-X PUT -H \"Content-Type: application/json\" -d "
      "\"{\\\"scale\\\":\\\"/dev/ttyUSB0\\\",\\\"scaleDialect\\\":\\\"mtsics\\\"}\" " +
      origin_ + "/api/v1/devices");
  EXPECT_NE(put.find(R"("scale":"/dev/ttyUSB0","scaleDialect":"mtsics",)"), std::string::npos)
      << put;
  // It runs, and the answer names the balance in use.
  EXPECT_TRUE(put.ends_with(
      R"("scaleRunning":true,"scaleInUse":{"mode":"serial","port":"/dev/ttyUSB0","dialect":"mtsics"}})"
      "\n 200"))
      << put << Log();
  weighed = Weight();
  EXPECT_NE(
      weighed.find(R"("ok":true,"connected":true,"simulated":false,"grams":12.5,"stable":true,)"),
      std::string::npos)
      << weighed << Log();
  EXPECT_TRUE(Curl(origin_ + "/api/v1/devices")
                  .ends_with(R"("scaleRunning":true,"scaleInUse":{"mode":"serial",)"
                             R"("port":"/dev/ttyUSB0","dialect":"mtsics"}})"
                             "\n 200"));
}

}  // namespace
}  // namespace kalvento::app::balance
