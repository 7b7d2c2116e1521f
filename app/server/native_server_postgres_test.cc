// The server's start over the real composition root on PostgreSQL: an
// active installation serves its window in-process and its workstations
// over TLS 1.3 under the profile's CA.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "app/apptest/native_server_test_support.h"
#include "app/networkclient/client.h"
#include "app/server/native_server_unavailable.h"
#include "app/server/server_start.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/pg/pg.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/bootstrap/server_tls.h"
#include "internal/services/network/networkenrollment/enrollment.h"
#include "internal/services/network/networkpairing/registry.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/services/server/servermanagement/service.h"
#include "internal/services/setup/config.h"
#include "internal/services/signin/source_test_support.h"
#include "internal/store/postgres/cluster_url_test_support.h"
#include "internal/store/postgres/preparation.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::app::server {
namespace {

using httpx::servertest::RunCommand;

// The demonstration's account service as the enrollment meets it: any
// password signs the demonstration account in.
class DemoAccounts final : public signin::fixtures::UnusedSource {
 public:
  errs::Result<signin::Result> SignIn(const ctx::Context&, const accounts::Credentials&) override {
    return signin::DemoResult();
  }
};

// A login of its own that owns a schema of its name and runs the server on
// it, as a personal installation prepares it; dropped after the test.
class StartupNativeServerPostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string owner = store::postgres::TestClusterURL("owner");
    const std::string super = store::postgres::TestClusterURL("super");
    if (owner.empty() || super.empty()) GTEST_SKIP() << "the test cluster is not running";
    auto fields = pgdsn::Parse(owner);
    ASSERT_TRUE(fields) << fields.error().Message();
    auto admin_config = pg::ConnConfig::Parse(super);
    ASSERT_TRUE(admin_config) << admin_config.error().Message();
    auto admin = pg::Conn::Connect(ctx::Background(), *admin_config);
    ASSERT_TRUE(admin) << admin.error().Message();
    admin_ = std::move(*admin);
    std::random_device rd;
    name_ = "t40c_" + std::to_string(std::uniform_int_distribution<std::uint64_t>()(rd));
    const std::string password = "pw-" + std::to_string(rd());
    Admin("CREATE ROLE " + name_ + " LOGIN NOINHERIT PASSWORD '" + password + "'");
    Admin("CREATE SCHEMA " + name_ + " AUTHORIZATION " + name_);
    dsn_ = "postgres://" + name_ + ":" + password + "@127.0.0.1:" + std::to_string(fields->port) +
           "/" + fields->database + "?sslmode=disable";

    auto cipher = store::sealing::NewStoreCipher(std::string(32, 'k'));
    ASSERT_TRUE(cipher) << cipher.error().Message();
    auto opened = store::postgres::Open(ctx::Background(), dsn_, std::move(*cipher),
                                        {store::postgres::WithOwnerRuntime()});
    ASSERT_TRUE(opened) << opened.error().Message();
    auto prepared = store::postgres::Preparation(**opened).PrepareSelfRuntime(ctx::Background());
    ASSERT_TRUE(prepared) << prepared.error().Message();
    ASSERT_TRUE((*opened)->Close());
    old_umask_ = ::umask(022);
    ::umask(old_umask_);
  }

  void TearDown() override {
    ::umask(old_umask_);  // a personal installation's start narrows it
    if (!admin_ || name_.empty()) return;
    errs::Discard(admin_->Exec(ctx::Background(), "DROP SCHEMA IF EXISTS " + name_ + " CASCADE"));
    errs::Discard(admin_->Exec(ctx::Background(), "DROP OWNED BY " + name_));
    errs::Discard(admin_->Exec(ctx::Background(), "DROP ROLE IF EXISTS " + name_));
  }

  void Admin(const std::string& sql) {
    auto done = admin_->Exec(ctx::Background(), sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }

  // The active installation's configuration, listening on a free port.
  startup::Config ActiveConfig(std::string dsn) {
    {
      auto probe = httpx::Listen("127.0.0.1:0");
      EXPECT_TRUE(probe);
      port_ = probe->Addr().substr(probe->Addr().rfind(':') + 1);
    }
    auto listener = bootstrap::GenerateServerListener(
        "127.0.0.1:" + port_, "https://127.0.0.1:" + port_, clock::Now(), ossl::RandomBytes);
    EXPECT_TRUE(listener) << listener.error().Message();
    ca_pem_ = listener->ca_certificate_pem;
    config::Config inner;
    inner.deployment = config::kServer;
    inner.database.dsn = std::move(dsn);
    inner.database.sealed_dsn = true;
    inner.master_key = ossl::SecretBytes(std::string(32, 'k'));
    inner.data_dir = dir_.Join("data");
    inner.log_dir = dir_.Join("log");
    startup::Config c(std::move(inner));
    c.SetPrivateUser(true);
    c.SetNativeServer(*listener);
    return c;
  }

  ServerStartRecord Record(const startup::Config& config,
                           std::function<void(const ServerWindowOptions&)> between) {
    NativeServerStartup startup;
    startup.LoadConfig = [config]() -> errs::Result<startup::Config> { return config; };
    startup.NewServer = [this](wiring::Options o) -> errs::Result<NativeServerBuilt> {
      KV_ASSIGN_OR_RETURN(std::shared_ptr<NativeServer> server, NewNativeServer(std::move(o)));
      server_ = server;
      NativeServer* const offers = server.get();
      return NativeServerBuilt{
          .runtime = std::move(server), .online_clients = offers, .backups = offers};
    };
    startup.DatabaseFailure = NativeServerDatabaseUnavailable;
    startup.OpenLogSink = logging::OpenLogSink;
    return ServerStartRecord{
        .startup = std::move(startup),
        .run_window = [between](ServerWindowOptions options) -> errs::Result<void> {
          options.on_startup(ctx::Background());
          between(options);
          options.on_shutdown(ctx::Background());
          return {};
        },
        .quit_window = [](const ctx::Context&) {},
    };
  }

  // What the console's set-up does: the management record of a
  // demonstration server.
  void CompleteDemonstrationSetUp() {
    auto cipher = store::sealing::NewStoreCipher(std::string(32, 'k'));
    ASSERT_TRUE(cipher) << cipher.error().Message();
    auto st = store::postgres::Open(ctx::Background(), dsn_, std::move(*cipher), {});
    ASSERT_TRUE(st) << st.error().Message();
    auto service = servermanagement::New(
        **st, ossl::RandomBytes, clock::Now, std::make_shared<setup::PartnerVerification>(nullptr),
        [](const ctx::Context&) -> errs::Result<std::optional<tenant::ID>> {
          return std::optional<tenant::ID>();
        });
    ASSERT_TRUE(service) << service.error().Message();
    auto done = (*service)->CompleteSetup(ctx::Background(), "de", {}, "Kräutergarten am Markt",
                                          /*demo=*/true, "");
    EXPECT_TRUE(done) << done.error().Message();
    EXPECT_TRUE((*st)->Close());
  }

  std::shared_ptr<NativeServer> server_;
  logx::ScopedDefaultCapture restore_default_;
  apptest::TempDir dir_;
  std::unique_ptr<pg::Conn> admin_;
  std::string name_;
  std::string dsn_;
  std::string port_;
  std::string ca_pem_;
  mode_t old_umask_ = 022;
};

TEST_F(StartupNativeServerPostgresTest, AnActiveInstallationServesWindowAndWorkstations) {
  const startup::Config config = ActiveConfig(dsn_);
  const std::string ca = dir_.Join("ca.pem");
  std::ofstream(ca) << ca_pem_;
  const std::string origin = "https://127.0.0.1:" + port_;
  bool served = false;
  auto started = StartServer(Record(config, [&](const ServerWindowOptions& options) {
    // The window reaches the runtime in-process.
    const apptest::NativeAnswer state =
        apptest::NativeServe(options.handler, "GET", "/api/v1/setup/state");
    EXPECT_EQ(state.code, 200) << state.body;
    EXPECT_NE(state.body.find(R"("setupRequired":true)"), std::string::npos) << state.body;
    // Workstations get TLS 1.3 under the profile's CA and the network
    // runtime: nothing without a device token.
    httpx::servertest::CommandResult curl;
    for (int i = 0; i < 100; ++i) {
      curl =
          RunCommand("curl -sS --cacert " + ca + " -w ' %{http_code}' " + origin + "/api/v1/info");
      if (curl.exit_code == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(curl.exit_code, 0) << curl.output;
    EXPECT_NE(curl.output.find(R"("code":"auth.required")"), std::string::npos) << curl.output;
    EXPECT_TRUE(curl.output.ends_with(" 401")) << curl.output;
    // Once the console completed the server's set-up (a demonstration
    // here), an unpaired workstation gets its candidate window.
    CompleteDemonstrationSetUp();
    const auto window =
        RunCommand("curl -sS --cacert " + ca +
                   " -w ' %{http_code}' -H 'Content-Type: application/json' -d '{}' " + origin +
                   "/api/v1/network-setup/time");
    EXPECT_NE(window.output.find(R"({"serverTime":")"), std::string::npos) << window.output;
    EXPECT_NE(window.output.find(R"("accountOrigin":"https://accounts.demo.kalvento.invalid"})"),
              std::string::npos)
        << window.output;
    EXPECT_TRUE(window.output.ends_with(" 200")) << window.output;
    EXPECT_EQ(RunCommand("curl -sS --cacert " + ca + " -o /dev/null -w '%{http_code}' " + origin +
                         "/api/v1/network-setup/identity")
                  .output,
              "401");
    // The quit prompt's question: no workstation is online yet.
    auto online = server_->OnlineClients(ctx::Background());
    ASSERT_TRUE(online) << online.error().Message();
    EXPECT_TRUE(online->empty());
    const auto s_client = RunCommand("openssl s_client -connect 127.0.0.1:" + port_ +
                                     " -tls1_3 -verify_return_error -CAfile " + ca + " </dev/null");
    EXPECT_NE(s_client.output.find("Verify return code: 0 (ok)"), std::string::npos)
        << s_client.output;
    EXPECT_NE(RunCommand("curl -sS --cacert " + ca + " --tls-max 1.2 " + origin + "/").exit_code,
              0);
    served = true;
  }));
  EXPECT_TRUE(started) << started.error().Message();
  EXPECT_TRUE(served);
  // The runtime-owner lock went with the closed runtime: the installation
  // starts again.
  auto again = StartServer(Record(config, [](const ServerWindowOptions&) {}));
  EXPECT_TRUE(again) << again.error().Message();
}

// The console as the running server's window serves it: every page is
// reached in-process through the window transport and its cookie jar.
class ConsoleWindowTest : public StartupNativeServerPostgresTest {
 protected:
  // One window request; the cookie jar behind the handler keeps the
  // console's cookie between calls.
  static apptest::NativeAnswer Window(const httpx::Handler& window, std::string method,
                                      std::string_view target,
                                      std::optional<std::string> body = std::nullopt) {
    return apptest::NativeCall(window, std::move(method), target, std::move(body));
  }
  static std::string Code(const apptest::NativeAnswer& a) {
    const std::string marker = "\"code\":\"";
    const auto at = a.body.find(marker);
    if (at == std::string::npos) return "";
    return a.body.substr(at + marker.size(),
                         a.body.find('"', at + marker.size()) - at - marker.size());
  }
  static std::string Member(const std::string& body, const std::string& name) {
    return apptest::JsonText(body, name);
  }

  // The demonstration set-up through the window and the administrator's
  // sign-in.
  static void SetUpAndSignIn(const httpx::Handler& window) {
    const apptest::NativeAnswer setup =
        Window(window, "POST", "/api/v1/server-management/setup",
               R"({"language":"de","password":"Kräutergarten am Markt","demo":true})");
    ASSERT_EQ(setup.code, 201) << setup.body;
    ASSERT_EQ(Window(window, "POST", "/api/v1/server-management/login",
                     R"({"username":"admin","password":"Kräutergarten am Markt"})")
                  .code,
              204);
  }

  // What an approved pairing's redemption leaves in the server's database:
  // the device "kasse-1" enrolled for the pharmacy the server serves, with
  // its installation secret, under the returned token.
  std::string EnrollWorkstation() {
    auto cipher = store::sealing::NewStoreCipher(std::string(32, 'k'));
    EXPECT_TRUE(cipher);
    if (!cipher) return "";
    auto st = store::postgres::Open(ctx::Background(), dsn_, std::move(*cipher), {});
    EXPECT_TRUE(st) << st.error().Message();
    if (!st) return "";
    std::string token = EnrollIn(**st);
    EXPECT_TRUE((*st)->Close());
    return token;
  }
  static std::string EnrollIn(store::Store& st) {
    const servermanagement::ReadRepository records(st);
    auto bound = servermanagement::LoadBound(ctx::Background(), &records);
    EXPECT_TRUE(bound && bound->bound) << (bound ? "unbound" : bound.error().Message());
    auto registry = networkpairing::Registry::New(&st, clock::Now, ossl::RandomBytes);
    // The demonstration's account service: any password signs in.
    auto enrollment = networkenrollment::New(
        st, clock::Now, ossl::RandomBytes,
        [](const tenant::ID&, const networkpairing::Device&,
           accounts::Secret) -> errs::Result<networkenrollment::AccountsPtr> {
          return std::make_shared<DemoAccounts>();
        });
    EXPECT_TRUE(registry && enrollment);
    if (!bound || !bound->bound || !registry || !enrollment) return "";
    const tenant::ID& tenant = bound->installation.tenant;
    auto challenge = (*registry)->Issue(ctx::Background(), tenant);
    EXPECT_TRUE(challenge) << challenge.error().Message();
    if (!challenge) return "";
    networkenrollment::Request request;
    request.challenge_id = challenge->id;
    request.code = challenge->code;
    request.bearer = encoding::kRawURLBase64.Encode(ossl::RandomBytes(32).value_or(""));
    request.device = {.id = "kasse-1", .instance_id = "inst-kasse-1", .name = "Kasse 1"};
    request.secret = accounts::Secret::FromBytes(ossl::RandomBytes(32).value_or(""));
    request.user = {
        .email = std::string(setup::kDemoEmail), .password = ossl::SecretBytes("x"), .code = {}};
    auto device = (*enrollment)->Redeem(ctx::Background(), tenant, request);
    EXPECT_TRUE(device) << device.error().Message();
    return device ? request.bearer : "";
  }
};

TEST_F(ConsoleWindowTest, TheRunningServersWindowServesEveryConsolePage) {
  const startup::Config config = ActiveConfig(dsn_);
  bool served = false;
  auto started = StartServer(Record(config, [&](const ServerWindowOptions& options) {
    const httpx::Handler& window = options.handler;
    EXPECT_EQ(Window(window, "GET", "/api/v1/setup/state").body,
              "{\"setupRequired\":true,\"serverAdministration\":true}\n");
    const apptest::NativeAnswer setup =
        Window(window, "POST", "/api/v1/server-management/setup",
               R"({"language":"de","password":"Kräutergarten am Markt","demo":true})");
    EXPECT_EQ(setup.code, 201) << setup.body;
    ASSERT_EQ(Window(window, "POST", "/api/v1/server-management/login",
                     R"({"username":"admin","password":"Kräutergarten am Markt"})")
                  .code,
              204);
    const apptest::NativeAnswer state = Window(window, "GET", "/api/v1/server-management/state");
    EXPECT_NE(state.body.find(R"("authenticated":true)"), std::string::npos) << state.body;

    // Every page answers from its wired source: never 404, never the
    // unwired internal.unavailable.
    const char* pages[] = {
        "/api/v1/server-management/session-policy",
        "/api/v1/server-management/backups",
        "/api/v1/server-management/backup-access",
        "/api/v1/server-management/recovery-target",
        "/api/v1/server-management/clients",
        "/api/v1/server-management/pairing-candidates",
        "/api/v1/server-management/sync",
        "/api/v1/server-management/data-freshness",
        "/api/v1/server-management/data-freshness?view=jobs",
        "/api/v1/server-management/data-changes",
        "/api/v1/server-management/inventory/products",
        "/api/v1/server-management/mail-templates?type=reservation",
        "/api/v1/server-management/analytics/daily-performance",
        "/api/v1/server-management/analytics/staff/status",
        "/api/v1/server-management/analytics/staff",
        "/api/v1/server-management/staff",
        "/api/v1/server-management/order-locks",
        "/api/v1/server-management/pharmacy",
        "/api/v1/server-management/partner",
        "/api/v1/server-management/settings",
        "/api/v1/server-management/rooms",
        "/api/v1/server-management/rooms/office/config",
        "/api/v1/server-management/workflow-presets",
    };
    for (const char* page : pages) {
      SCOPED_TRACE(page);
      const apptest::NativeAnswer a = Window(window, "GET", page);
      EXPECT_NE(a.code, 404) << a.body;
      EXPECT_NE(Code(a), "internal.unavailable") << a.body;
    }
    EXPECT_EQ(Window(window, "GET", "/api/v1/server-management/recovery-target").body,
              "{\"configured\":false}\n");
    EXPECT_EQ(Window(window, "GET", "/api/v1/server-management/clients").body,
              "{\"clients\":[]}\n");
    EXPECT_NE(Window(window, "GET", "/api/v1/server-management/sync").body.find(R"("bound":true)"),
              std::string::npos);
    // The logo page is wired; the demonstration holds no logo.
    EXPECT_EQ(Code(Window(window, "GET", "/api/v1/server-management/pharmacy/logo")),
              "resource.not_found");

    // A manual backup: a private dump file in the data directory's backups.
    const apptest::NativeAnswer backup =
        Window(window, "POST", "/api/v1/server-management/backups");
    EXPECT_EQ(backup.code, 201) << backup.body;
    const std::string id = Member(backup.body, "id");
    const std::string file = dir_.Join("data/backups/" + id + ".dump");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(Window(window, "GET", "/api/v1/server-management/backups").body.find(id),
              std::string::npos);

    // The connection file a workstation imports.
    const apptest::NativeAnswer connection =
        Window(window, "GET", "/api/v1/server-management/connection");
    EXPECT_EQ(connection.code, 200) << connection.body;
    EXPECT_TRUE(bootstrap::ParseServerConnectionStructure(connection.body)) << connection.body;
    EXPECT_EQ(connection.header.Get("Content-Disposition"),
              "attachment; filename=\"kalvento-server-connection.json\"");

    // A specimen as the shared settings print it.
    const apptest::NativeAnswer specimen =
        Window(window, "GET", "/api/v1/server-management/specimens/batch-protocol-extract");
    EXPECT_EQ(specimen.code, 200) << specimen.body;
    EXPECT_NE(specimen.header.Get("Content-Disposition").find("muster-extrakt-protokoll.pdf"),
              std::string::npos);
    EXPECT_EQ(Code(Window(window, "GET", "/api/v1/server-management/specimens/unknown")),
              "document.unsupported_type");
    const std::string pdf = dir_.Join("specimen.pdf");
    std::ofstream(pdf, std::ios::binary) << specimen.body;
    const auto info = RunCommand("pdfinfo " + pdf);
    EXPECT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("Pages:"), std::string::npos) << info.output;

    // The console's feed follows a shared settings write.
    const apptest::NativeAnswer feed =
        Window(window, "GET", "/api/v1/server-management/data-changes");
    EXPECT_EQ(feed.header.Get("Cache-Control"), "private, no-store");
    const std::string cursor = Member(feed.body, "cursor");
    const std::string shown = Window(window, "GET", "/api/v1/server-management/settings").body;
    const apptest::NativeAnswer written =
        Window(window, "PUT", "/api/v1/server-management/settings",
               R"({"revision":")" + Member(shown, "revision") +
                   R"(","settings":{"barcodeOnPrescription":true}})");
    EXPECT_EQ(written.code, 200) << written.body;
    const apptest::NativeAnswer changed =
        Window(window, "GET", "/api/v1/server-management/data-changes?cursor=" + cursor);
    EXPECT_NE(changed.body.find("\"settings\""), std::string::npos) << changed.body;
    served = true;
  }));
  EXPECT_TRUE(started) << started.error().Message();
  EXPECT_TRUE(served);
}

// A paired workstation's requests reach the console: the workstation's own
// client of its server (as the desktop edition builds it) speaks to the
// running server's listener, and the console's feed announces the
// workstation, which the console lists as online with the version it runs.
TEST_F(ConsoleWindowTest, APairedWorkstationsPresenceReachesTheConsole) {
  const startup::Config config = ActiveConfig(dsn_);
  bool served = false;
  auto started = StartServer(Record(config, [&](const ServerWindowOptions& options) {
    const httpx::Handler& window = options.handler;
    SetUpAndSignIn(window);
    if (HasFatalFailure()) return;
    const apptest::NativeAnswer file =
        Window(window, "GET", "/api/v1/server-management/connection");
    auto connection = bootstrap::ParseServerConnectionStructure(file.body);
    ASSERT_TRUE(connection) << file.body;
    const std::string token = EnrollWorkstation();
    ASSERT_FALSE(token.empty());
    // Listed once paired, not yet seen.
    const std::string paired = Window(window, "GET", "/api/v1/server-management/clients").body;
    EXPECT_NE(paired.find(R"("presence":"unknown")"), std::string::npos) << paired;
    const std::string cursor =
        Member(Window(window, "GET", "/api/v1/server-management/data-changes").body, "cursor");

    auto client = networkclient::Client::New({.document = connection->document,
                                              .device_token = ossl::SecretBytes(token),
                                              .response_limit = 1 << 20},
                                             "9.1.0-test");
    ASSERT_TRUE(client) << client.error().Message();
    auto identity = (*client)->Exchange(ctx::Background(), "GET", "/api/v1/network-setup/identity");
    ASSERT_TRUE(identity) << identity.error().Message();
    EXPECT_EQ(identity->status, 200) << identity->body;

    // The console's next read of its feed names the workstations, so an
    // open list reloads; the list shows what the server saw.
    const std::string changed =
        Window(window, "GET", "/api/v1/server-management/data-changes?cursor=" + cursor).body;
    EXPECT_NE(changed.find(R"("clients")"), std::string::npos) << changed;
    const std::string seen = Window(window, "GET", "/api/v1/server-management/clients").body;
    EXPECT_NE(seen.find(R"("version":"9.1.0-test")"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"("presence":"online")"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"("lastSeenAt":")"), std::string::npos) << seen;
    served = true;
  }));
  EXPECT_TRUE(started) << started.error().Message();
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace kalvento::app::server
