// The server's start end to end over its real pieces: the configuration
// loader under a temporary home with its file-backed keychain, the
// installation API, the continuation, the native server over the
// composition root, and the test cluster. The window is stood in for by a
// plain HTTP listener on 127.0.0.1 that hands every request to the
// window's handler, driven with curl.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/apptest/native_installation_test_support.h"
#include "app/apptest/startup_test_support.h"
#include "app/server/native_server_continuation.h"
#include "app/server/server_start.h"
#include "app/startup/bootstrap_startup.h"
#include "app/startup/load_config.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/config/paths.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/server_tls.h"
#include "internal/services/server/serverinstallation/native_server_defaults.h"
#include "internal/services/startup/runtime_overlay.h"

namespace kalvento::app::server {
namespace {

using apptest::NativeInstallCode;
using apptest::NativeInstallDatabase;
using apptest::StartupHome;
using httpx::servertest::RunCommand;

constexpr std::string_view kFlowExplanation =
    "Die konfigurierte PostgreSQL-Datenbank ist nicht vorhanden oder nicht erreichbar. Prüfen "
    "Sie, ob PostgreSQL läuft und die konfigurierte Datenbank erreichbar ist.";

bool FlowMachineInstallationExists() {
  return std::filesystem::exists("/etc/kalvento/kalvento.env") ||
         std::filesystem::exists("/etc/kalvento/master.key") ||
         std::filesystem::exists("/var/lib/kalvento");
}

// A free port on 127.0.0.1 (closed again at once).
std::string FlowFreePort() {
  auto probe = httpx::Listen("127.0.0.1:0");
  EXPECT_TRUE(probe);
  return probe ? probe->Addr().substr(probe->Addr().rfind(':') + 1) : "1";
}

// A temporary home with its XDG directories, which the process's
// environment points into while the test runs; the rest of the
// configuration is read from the home's own environment alone.
class FlowHome {
 public:
  FlowHome() : process_(home_.home()) {}
  FlowHome(const FlowHome&) = delete;
  FlowHome& operator=(const FlowHome&) = delete;

  startup::NativeConfigSources Sources() const {
    return {.environment = home_.Environment(),
            .home = home_.home(),
            .open_vault = startup::SystemVaultOpener()};
  }
  errs::Result<startup::InstalledSettings> Settings() const {
    return startup::LoadInstalledSettingsFor(config::kPlatform, home_.Environment(), home_.home(),
                                             "server");
  }
  std::string Setting(std::string_view name) const {
    auto settings = Settings();
    return settings ? config::Get(settings->lookup, name).value_or("") : "";
  }
  // The master key in the system key vault.
  std::string Key() const {
    auto vault = startup::SystemVaultOpener()(Setting("KALVENTO_KEY_VAULT_DIR"), "server");
    if (!vault) return "";
    auto key = keyvault::Load(vault->get(), /*create=*/false);
    return key ? std::string(key->view()) : "";
  }
  std::string Keychain() const { return keyvault::Keychain::Default()->directory(); }

 private:
  apptest::StartupHome home_;
  apptest::ScopedProcessHome process_;
};

// The program's start record with its two loaders reading the temporary
// home instead of the process's own: the configuration loader and the
// installed settings behind the installation handler.
ServerStartRecord FlowStartRecord(HeadlessServerWindow& window,
                                  const startup::NativeConfigSources& sources) {
  ServerStartRecord record = ServerDependencies(window);
  record.startup.LoadConfig = [sources] {
    return startup::LoadNativeConfigFrom(sources, "server");
  };
  record.startup.BuildInstallationHandler = [sources] {
    return BuildInstallationWindow([sources](std::string_view deployment) {
      return startup::LoadInstalledSettingsFor(config::kPlatform, sources.environment, sources.home,
                                               deployment);
    });
  };
  return record;
}

// The window stand-in: plain HTTP on 127.0.0.1, every request to the
// window's handler.
class FlowWindow {
 public:
  struct Answer {
    int status = 0;
    std::string head;  // the answer's head, lower-cased
    std::string body;
  };

  explicit FlowWindow(httpx::Handler handler) {
    auto listener = httpx::Listen("127.0.0.1:0");
    EXPECT_TRUE(listener);
    origin_ = "http://" + listener->Addr();
    httpx::ServerOptions options;
    options.io_threads = 1;
    options.handler = std::move(handler);
    auto server = httpx::Server::Create(std::move(options));
    EXPECT_TRUE(server);
    server_ = std::move(*server);
    thread_ = std::jthread([this, l = std::move(*listener)]() mutable {
      errs::Discard(server_->Serve(std::move(l)));  // ends with Close
    });
  }
  ~FlowWindow() {
    errs::Discard(server_->Close());  // nothing is left to hear it
    thread_.join();
  }

  Answer Call(const std::string& method, const std::string& path,
              const std::optional<std::string>& body = std::nullopt) {
    apptest::TempDir io;
    std::string command = "curl -sS -D '" + io.Join("head") + "' -o '" + io.Join("out") +
                          "' -w '%{http_code}' -X " + method;
    if (body) {
      std::ofstream(io.Join("in")) << *body;
      command += " -H 'Content-Type: application/json' --data-binary @'" + io.Join("in") + "'";
    }
    const auto ran = RunCommand(command + " '" + origin_ + path + "'");
    Answer answer{.status = std::atoi(ran.output.c_str()),
                  .head = apptest::Slurp(io.Join("head")),
                  .body = apptest::Slurp(io.Join("out"))};
    for (char& ch : answer.head) ch = static_cast<char>(std::tolower(ch));
    return answer;
  }

 private:
  std::unique_ptr<httpx::Server> server_;
  std::jthread thread_;
  std::string origin_;
};

class StartupFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FlowMachineInstallationExists()) GTEST_SKIP() << "a machine-wide installation exists";
  }

  logx::ScopedDefaultCapture restore_default_;
};

TEST_F(StartupFlowTest, AFreshHomeIsInstalledInTheWindowAndThenServesWorkstations) {
  apptest::NativeInstallDatabase db("t40d_");
  if (!db.Ready()) GTEST_SKIP() << "the test cluster's superuser login is not reachable";
  FlowHome home;
  HeadlessServerWindow shell;
  auto built = NewNativeServerContinuation(FlowStartRecord(shell, home.Sources()).startup);
  ASSERT_TRUE(built) << built.error().Message();
  std::shared_ptr<NativeServerContinuation> continuation = *built;
  ASSERT_TRUE(continuation->Pending()) << "the first launch installs, nothing is active";
  ASSERT_TRUE(std::filesystem::exists(home.Setting("KALVENTO_CONFIG_DIR") + "/kalvento.env"));

  // Serving waits for the activation, as the window's lifecycle does.
  auto [serve_ctx, stop_serving] = ctx::WithCancel(ctx::Background());
  errs::Result<void> served;
  std::jthread serving([&, c = serve_ctx] { served = continuation->Serve(c); });
  // Serving ends before it is joined, also when an assertion returns early.
  struct FlowServingEnd {
    const ctx::CancelFunc& stop;
    ~FlowServingEnd() { stop(); }
  } serving_end{stop_serving};
  FlowWindow window(continuation->Handler());

  const installation::NativeServerDefaults defaults =
      installation::NativeNetworkDefaults(installation::DiscoverNativeServerInterfaces);
  auto state = window.Call("GET", "/api/v1/setup/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body,
            R"({"setupRequired":true,"installationRequired":true,"installationRole":"server",)"
            R"("installationPrepared":false,"installationCapabilities":{"server":true},)"
            R"("installationServerDefaults":{"listenAddr":"0.0.0.0:17483","origin":")" +
                defaults.origin + "\"}}\n");

  const std::string owner =
      R"({"user":")" + db.Owner() + R"(","password":")" + db.OwnerPassword() + "\"}";
  auto checked = window.Call(
      "POST", "/api/v1/setup/database",
      R"({"driver":"postgres","dsn":")" + db.RuntimeURL() + R"(","schemaOwner":)" + owner + "}");
  EXPECT_EQ(checked.status, 204) << checked.body;

  const std::string port = FlowFreePort();
  const std::string origin = "https://127.0.0.1:" + port;
  auto installed =
      window.Call("POST", "/api/v1/installation/server",
                  R"({"database":{"host":")" + db.Host() + R"(","user":")" + db.Runtime() +
                      R"(","password":")" + db.RuntimePassword() + R"(","name":")" + db.Name() +
                      R"("},"schemaOwner":)" + owner + R"(,"listenAddr":"127.0.0.1:)" + port +
                      R"(","origin":")" + origin + "\"}");
  ASSERT_EQ(installed.status, 200) << installed.body;
  EXPECT_EQ(installed.body, "{\"restartRequired\":true}\n");
  EXPECT_NE(RunCommand("curl -sSk " + origin + "/").exit_code, 0)
      << "workstations are served only once the runtime is active";

  // The next state request activates in place and the runtime answers it.
  auto activated = window.Call("GET", "/api/v1/setup/state");
  EXPECT_EQ(activated.status, 200) << activated.body;
  EXPECT_NE(activated.body.find(R"("setupRequired":true)"), std::string::npos) << activated.body;
  EXPECT_EQ(activated.body.find("installationRequired"), std::string::npos) << activated.body;
  // The runtime's administration console, not the installation API, serves
  // the window now; the staff API is the workstations'.
  auto console = window.Call("GET", "/api/v1/server-management/state");
  EXPECT_EQ(console.status, 200) << console.body;
  EXPECT_EQ(console.body, "{\"setupRequired\":true,\"authenticated\":false}\n");
  auto health = window.Call("GET", "/api/v1/health");
  EXPECT_EQ(health.status, 404) << health.body;

  // Workstations: TLS 1.3 with the certificate of the sealed profile, and
  // the network runtime, which serves nothing without a device token.
  auto active = startup::LoadNativeConfigFrom(home.Sources(), "server");
  ASSERT_TRUE(active) << active.error().Message();
  ASSERT_TRUE(active->NativeServer());
  apptest::TempDir tls;
  const std::string ca = tls.Join("ca.pem");
  std::ofstream(ca) << active->NativeServer()->ca_certificate_pem;
  httpx::servertest::CommandResult curl;
  for (int i = 0; i < 100; ++i) {
    curl = RunCommand("curl -sS --cacert " + ca + " -w ' %{http_code}' " + origin + "/api/v1/info");
    if (curl.exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(curl.exit_code, 0) << curl.output;
  EXPECT_EQ(apptest::NativeInstallCode(curl.output), "auth.required") << curl.output;
  EXPECT_TRUE(curl.output.ends_with(" 401")) << curl.output;
  const auto s_client = RunCommand("openssl s_client -connect 127.0.0.1:" + port +
                                   " -tls1_3 -verify_return_error -CAfile " + ca + " </dev/null");
  EXPECT_NE(s_client.output.find("Verify return code: 0 (ok)"), std::string::npos)
      << s_client.output;
  EXPECT_NE(s_client.output.find("New, TLSv1.3"), std::string::npos) << s_client.output;

  stop_serving();
  serving.join();
  EXPECT_TRUE(served) << served.error().Message();
  auto closed = continuation->Close();
  EXPECT_TRUE(closed) << closed.error().Message();
}

TEST_F(StartupFlowTest, AnInstalledServerWithoutItsDatabaseExplainsItInGerman) {
  FlowHome home;
  auto first = startup::LoadNativeConfigFrom(home.Sources(), "server");
  ASSERT_FALSE(first);
  ASSERT_TRUE(errs::Is(first.error(), startup::kErrNativeInstallationSetup))
      << first.error().Message();

  // The installation was completed once; its database is gone since.
  const std::string bootstrap_dir = home.Setting("KALVENTO_BOOTSTRAP_DIR");
  const std::string key = home.Key();
  ASSERT_EQ(key.size(), 32u);
  ASSERT_TRUE(keyvault::EnsurePrivateDirectory(bootstrap_dir));
  const std::string port = FlowFreePort();
  auto listener = bootstrap::GenerateServerListener(
      "127.0.0.1:" + port, "https://127.0.0.1:" + port, clock::Now(), ossl::RandomBytes);
  ASSERT_TRUE(listener) << listener.error().Message();
  bootstrap::Profile profile;
  profile.version = 1;
  profile.role = "server";
  profile.postgres =
      bootstrap::PostgresConnection{"postgres://kalvento:secret@127.0.0.1:1/kalvento"};
  profile.listener = *listener;
  ASSERT_TRUE(bootstrap::PrepareActivation(bootstrap_dir, key, profile));
  ASSERT_TRUE(bootstrap::CommitActivation(bootstrap_dir, key, "server"));

  HeadlessServerWindow shell;
  {
    auto built = NewNativeServerContinuation(FlowStartRecord(shell, home.Sources()).startup);
    ASSERT_TRUE(built) << built.error().Message();
    std::shared_ptr<NativeServerContinuation> continuation = *built;
    ASSERT_TRUE(continuation->Unavailable());
    EXPECT_TRUE(apperr::HasCode(continuation->StartFailure(), "database.unreachable"))
        << continuation->StartFailure().Message();
    FlowWindow window(continuation->Handler());
    struct Case {
      const char* method;
      const char* path;
      int status;
    };
    const Case cases[] = {
        {"GET", "/", 200},
        {"GET", "/index.html", 503},
        {"GET", "/api/v1/setup/state", 503},
        {"POST", "/api/v1/installation/server", 503},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + c.path);
      auto answer = window.Call(c.method, c.path);
      EXPECT_EQ(answer.status, c.status) << answer.body;
      for (const char* header :
           {"cache-control: no-store",
            "content-security-policy: default-src 'none'; style-src 'unsafe-inline'; "
            "frame-ancestors 'none'; form-action 'none'; base-uri 'none'",
            "x-content-type-options: nosniff"}) {
        EXPECT_NE(answer.head.find(header), std::string::npos) << answer.head;
      }
      if (c.status == 503) {
        EXPECT_EQ(answer.body, "Server database unavailable");
        continue;
      }
      EXPECT_NE(answer.head.find("content-type: text/html; charset=utf-8"), std::string::npos);
      EXPECT_NE(answer.body.find("role=\"alert\">" + std::string(kFlowExplanation) + "</p>"),
                std::string::npos)
          << answer.body;
      for (const char* external : {"<script", "<link", "<img", "src=", "href=", "url(", "//"}) {
        EXPECT_EQ(answer.body.find(external), std::string::npos) << external;
      }
    }
    EXPECT_TRUE(continuation->Close());
  }

  // Without a window, the start ends with the explanation.
  auto started = StartServer(FlowStartRecord(shell, home.Sources()));
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().Message().starts_with(std::string(kFlowExplanation) + "\n"))
      << started.error().Message();

  // Failures the page does not explain end the start as they are.
  const std::string data_dir = home.Setting("KALVENTO_DATA_DIR");
  struct Unrelated {
    const char* name;
    std::function<void()> arrange;
    std::function<bool(const errs::Error&)> expected;
  };
  const Unrelated unrelated[] = {
      {"a data directory that is a file",
       [&] {
         std::filesystem::remove_all(data_dir);
         std::ofstream(data_dir) << "not a directory";
       },
       [](const errs::Error& err) { return errs::Is(err, keyvault::kErrStorageUnavailable); }},
      {"an unreadable master key",
       [&] {
         for (const auto& item : std::filesystem::directory_iterator(home.Keychain())) {
           std::ofstream(item.path(), std::ios::trunc) << "short";
         }
       },
       [](const errs::Error& err) { return errs::Is(err, keyvault::kErrKeyInvalid); }},
  };
  for (const Unrelated& c : unrelated) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto ended = StartServer(FlowStartRecord(shell, home.Sources()));
    ASSERT_FALSE(ended);
    EXPECT_TRUE(c.expected(ended.error())) << ended.error().Message();
    EXPECT_EQ(ended.error().Message().find("PostgreSQL"), std::string::npos)
        << ended.error().Message();
  }
}

}  // namespace
}  // namespace kalvento::app::server
