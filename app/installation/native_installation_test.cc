#include "app/installation/native_installation.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "app/apptest/native_installation_test_support.h"
#include "app/installation/native_server_setup_probe.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/services/server/serverinstallation/bootstrap_lock.h"
#include "internal/services/server/serverinstallation/native_bootstrap_fault.h"
#include "internal/store/collections.h"
#include "internal/store/postgres/preparation.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::app::installation {
namespace {

using apptest::NativeInstallCode;
using apptest::NativeInstallDatabase;
using apptest::NativeInstallHome;
using apptest::NativeInstallWindow;

// Interfaces of a machine on a private network.
std::vector<NativeServerInterface> InstallTestInterfaces() {
  return {{1, IFF_UP | IFF_LOOPBACK, {"127.0.0.1", "::1"}},
          {2, IFF_UP, {"fe80::1", "192.168.1.20"}}};
}

// Setup functions that only count the database calls; none may be reached
// by the requests that use them.
NativeServerSetup InstallCountingSetup(std::shared_ptr<std::atomic<int>> calls) {
  NativeServerSetup s = DefaultNativeServerSetup();
  s.interfaces = [] {
    return errs::Result<std::vector<NativeServerInterface>>(InstallTestInterfaces());
  };
  auto counted = [calls](auto... ignored) -> errs::Result<void> {
    ((void)sizeof(ignored), ...);
    ++*calls;
    return errs::Fail(apperr::New("database.unreachable"));
  };
  s.probe = [counted](const ctx::Context& c, std::string_view d, std::string_view k) {
    return counted(&c, d, k);
  };
  s.discover = [calls](const ctx::Context&, std::string_view) -> errs::Result<NativeDatabaseList> {
    ++*calls;
    return NativeDatabaseList{};
  };
  s.inspect = [calls](const ctx::Context&, std::string_view) -> errs::Result<std::string> {
    ++*calls;
    return std::string();
  };
  s.schema = [counted](const ctx::Context& c, std::string_view d, std::string_view k,
                       const NativeSchemaOwner&, bool) { return counted(&c, d, k); };
  s.self_schema = [counted](const ctx::Context& c, std::string_view d, std::string_view k, bool) {
    return counted(&c, d, k);
  };
  s.reset_schema = s.self_schema;
  return s;
}

std::string InstallServerBody(const std::string& host, const std::string& user,
                              const std::string& password, const std::string& name,
                              const std::string& owner_json = "") {
  return R"({"database":{"host":")" + host + R"(","user":")" + user + R"(","password":")" +
         password + R"(","name":")" + name + "\"}" +
         (owner_json.empty() ? "" : R"(,"schemaOwner":)" + owner_json) +
         R"(,"listenAddr":"0.0.0.0:17483","origin":"https://127.0.0.1:17483"})";
}

class NativeInstallationTest : public ::testing::Test {
 protected:
  std::shared_ptr<NativeInstallationContinuation> Build(NativeServerSetup setup) {
    auto built = NewNativeInstallationHandler(home_.Options(std::move(setup)));
    EXPECT_TRUE(built) << built.error().Message();
    return built ? *built : nullptr;
  }

  apptest::NativeInstallHome home_;
  std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(NativeInstallationTest, FreshStateOffersTheServerWithItsDefaults) {
  apptest::NativeInstallWindow window(Build(InstallCountingSetup(calls_)));
  auto state = window.Call("GET", "/api/v1/setup/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body,
            R"({"setupRequired":true,"installationRequired":true,"installationRole":"server",)"
            R"("installationPrepared":false,"installationCapabilities":{"server":true},)"
            R"("installationServerDefaults":{"listenAddr":"0.0.0.0:17483",)"
            R"("origin":"https://192.168.1.20:17483"}})"
            "\n");
  EXPECT_FALSE(window.Activated()) << "a pending installation activates nothing";

  NativeServerSetup loopback_only = InstallCountingSetup(calls_);
  loopback_only.interfaces = [] {
    return errs::Result<std::vector<NativeServerInterface>>(std::vector<NativeServerInterface>{
        {1, IFF_UP | IFF_LOOPBACK, {"127.0.0.1"}}, {2, IFF_UP, {"169.254.7.7", "fe80::2"}}});
  };
  apptest::NativeInstallWindow lonely(Build(loopback_only));
  EXPECT_NE(lonely.Call("GET", "/api/v1/setup/state").body.find(R"("origin":"")"),
            std::string::npos);
  EXPECT_EQ(*calls_, 0);
}

TEST_F(NativeInstallationTest, RequestsRefusedBeforeAnyDatabaseWork) {
  apptest::NativeInstallWindow window(Build(InstallCountingSetup(calls_)));
  struct Case {
    const char* name;
    std::string method, path;
    std::optional<std::string> body;
    std::string extra;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"web application files", "GET", "/installation", {}, "", 200, ""},
      {"another set-up path", "GET", "/api/v1/setup/other", {}, "", 409, "setup.incomplete"},
      {"the bare API root", "GET", "/api", {}, "", 409, "setup.incomplete"},
      {"state by POST", "POST", "/api/v1/setup/state", "{}", "", 405, "request.method_not_allowed"},
      {"databases by GET",
       "GET",
       "/api/v1/setup/databases",
       {},
       "",
       405,
       "request.method_not_allowed"},
      {"pairing on the server edition", "POST", "/api/v1/installation/network/begin", "{}", "", 400,
       "request.invalid_parameter"},
      {"pairing by GET",
       "GET",
       "/api/v1/installation/network/poll",
       {},
       "",
       405,
       "request.method_not_allowed"},
      {"resume with a member", "POST", "/api/v1/installation/resume", R"({"force":true})", "", 400,
       "request.invalid_parameter"},
      {"resume of nothing prepared", "POST", "/api/v1/installation/resume", "{}", "", 400,
       "request.invalid_parameter"},
      {"a foreign site", "POST", "/api/v1/installation/resume", "{}",
       "-H 'Origin: https://evil.example'", 403, "authz.untrusted_origin"},
      {"a driver that is not postgres", "POST", "/api/v1/setup/database",
       R"({"driver":"mysql","dsn":"postgres://u:p@127.0.0.1:1/db"})", "", 422, "validation.failed"},
      {"reset with an owner", "POST", "/api/v1/setup/database",
       R"({"driver":"postgres","dsn":"postgres://u:p@127.0.0.1:1/db","resetDatabase":true,)"
       R"("schemaOwner":{"user":"o","password":"p"}})",
       "", 400, "request.invalid_parameter"},
      {"an unusable connection string", "POST", "/api/v1/setup/database",
       R"({"driver":"postgres","dsn":"mysql://u:p@127.0.0.1/db"})", "", 422, "validation.failed"},
      {"discovery without a host", "POST", "/api/v1/setup/databases",
       R"({"host":"  ","user":"u","password":" "})", "", 422, "validation.failed"},
      {"a server call with bad fields", "POST", "/api/v1/installation/server",
       R"({"database":{"host":"h","user":"u","password":"p","name":"d"},)"
       R"("listenAddr":" 0.0.0.0:17483","origin":"https://127.0.0.1:17483"})",
       "", 422, "validation.failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = window.Call(c.method, c.path, c.body, c.extra);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(apptest::NativeInstallCode(answer.body), c.code) << answer.body;
  }
  EXPECT_NE(window.Call("POST", "/api/v1/setup/database", R"({"driver":"mysql","dsn":"x"})")
                .body.find(R"("field":"database.driver")"),
            std::string::npos);
  auto blank_host =
      window.Call("POST", "/api/v1/setup/databases", R"({"host":"  ","user":"u","password":" "})");
  EXPECT_NE(blank_host.body.find(R"({"field":"database.host","code":"validation.required"})"),
            std::string::npos)
      << blank_host.body;
  EXPECT_EQ(blank_host.body.find("database.password"), std::string::npos) << blank_host.body;
  EXPECT_EQ(*calls_, 0) << "no request above may reach the database";
  EXPECT_FALSE(home_.Sealed());
}

TEST_F(NativeInstallationTest, ForeignDataDirectoryContentsSealNothing) {
  apptest::NativeInstallWindow window(Build(InstallCountingSetup(calls_)));
  const std::string body = InstallServerBody("127.0.0.1:1", "rt", "pw", "db");
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"an unrelated file", [&] { std::ofstream(home_.Data() + "/pharmacy.dump") << "old"; }},
      {"a symbolic link",
       [&] { std::filesystem::create_symlink("/etc/hostname", home_.Data() + "/link"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_.Data());
    std::filesystem::create_directories(home_.Data());
    c.make();
    auto answer = window.Call("POST", "/api/v1/installation/server", body);
    EXPECT_EQ(answer.status, 503) << answer.body;
    EXPECT_EQ(apptest::NativeInstallCode(answer.body), "internal.unavailable");
    EXPECT_FALSE(home_.Sealed());
    EXPECT_EQ(home_.State(), "awaiting-choice");
  }
  EXPECT_EQ(*calls_, 0) << "the database is not touched either";
}

TEST_F(NativeInstallationTest, AnotherProcessHoldingTheBootstrapLockIsLocked) {
  apptest::NativeInstallWindow window(Build(InstallCountingSetup(calls_)));
  {
    // The lock file exists as a private file, as the first call leaves it.
    auto lock = TakeNativeBootstrapLock(home_.Settings());
    ASSERT_TRUE(lock) << lock.error().Message();
  }
  const std::string file = home_.Bootstrap() + "/bootstrap.lock";
  const std::string command = "flock '" + file + "' sh -c 'echo $$; exec sleep 60'";
  std::unique_ptr<FILE, int (*)(FILE*)> holder(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(holder);
  std::array<char, 32> pid{};
  ASSERT_NE(std::fgets(pid.data(), pid.size(), holder.get()), nullptr);

  auto answer = window.Call("POST", "/api/v1/installation/server",
                            InstallServerBody("127.0.0.1:1", "rt", "pw", "db"));
  EXPECT_EQ(answer.status, 409) << answer.body;
  EXPECT_EQ(apptest::NativeInstallCode(answer.body), "resource.locked");
  auto resumed = window.Call("POST", "/api/v1/installation/resume", "{}");
  EXPECT_EQ(apptest::NativeInstallCode(resumed.body), "resource.locked");
  auto held = TakeNativeBootstrapLock(home_.Settings());
  ASSERT_FALSE(held);
  EXPECT_TRUE(errs::Is(held.error(), instancelock::kErrAlreadyRunning));
  ::kill(std::atoi(pid.data()), SIGKILL);
  holder.reset();
  EXPECT_TRUE(TakeNativeBootstrapLock(home_.Settings())) << "released with the process";
  EXPECT_EQ(*calls_, 0);
}

TEST_F(NativeInstallationTest, ConstructionRefusals) {
  NativeInstallationOptions missing_assets = home_.Options(InstallCountingSetup(calls_));
  missing_assets.assets = nullptr;
  auto refused = NewNativeInstallationHandler(std::move(missing_assets));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), startup::kErrPersonalInstallation));

  NativeInstallationOptions shared = home_.Options(InstallCountingSetup(calls_));
  shared.load = [&](std::string_view) -> errs::Result<startup::InstalledSettings> {
    return startup::InstalledSettings{home_.Settings(), false};
  };
  auto not_personal = NewNativeInstallationHandler(std::move(shared));
  ASSERT_FALSE(not_personal);
  EXPECT_TRUE(errs::Is(not_personal.error(), startup::kErrPersonalInstallation));

  home_.Set("KALVENTO_BOOTSTRAP_DIR", "  ");
  auto blank = NewNativeInstallationHandler(home_.Options(InstallCountingSetup(calls_)));
  ASSERT_FALSE(blank);
  EXPECT_TRUE(errs::Is(blank.error(), startup::kErrPersonalInstallation));
  auto no_lock = TakeNativeBootstrapLock(home_.Settings());
  ASSERT_FALSE(no_lock);
  EXPECT_TRUE(errs::Is(no_lock.error(), startup::kErrPersonalInstallation));
}

TEST(NativeBootstrapFaultTest, HeldLockIsLockedAnythingElseStorage) {
  EXPECT_TRUE(
      apperr::HasCode(NativeBootstrapFault(instancelock::kErrAlreadyRunning), "resource.locked"));
  EXPECT_TRUE(apperr::HasCode(NativeBootstrapFault(errs::New("flock: bad file descriptor")),
                              "setup.storage_unavailable"));
}

// The installation against a database of its own on the test cluster.
class NativeInstallationDatabaseTest : public NativeInstallationTest {
 protected:
  void SetUp() override {
    if (!db_.Ready()) GTEST_SKIP() << "the test cluster's superuser login is not reachable";
  }
  NativeServerSetup Real() {
    NativeServerSetup s = DefaultNativeServerSetup();
    s.interfaces = [] {
      return errs::Result<std::vector<NativeServerInterface>>(InstallTestInterfaces());
    };
    return s;
  }
  std::string Owner() const {
    return R"({"user":")" + db_.Owner() + R"(","password":")" + db_.OwnerPassword() + "\"}";
  }
  std::string Check(const std::string& dsn, const std::string& extra = "") {
    return R"({"driver":"postgres","dsn":")" + dsn + "\"" + extra + "}";
  }

  apptest::NativeInstallDatabase db_;
};

TEST_F(NativeInstallationDatabaseTest, DatabaseStep) {
  apptest::NativeInstallWindow window(Build(Real()));
  auto listed = window.Call("POST", "/api/v1/setup/databases",
                            R"({"host":")" + db_.Host() + R"(","user":")" + db_.Owner() +
                                R"(","password":")" + db_.OwnerPassword() + "\"}");
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find("\"" + db_.Name() + "\""), std::string::npos) << listed.body;
  EXPECT_EQ(listed.body.find("template0"), std::string::npos) << listed.body;

  // A schema named after the runtime login becomes its current schema,
  // which the owner's preparation would not be.
  apptest::NativeInstallDatabase other;
  ASSERT_TRUE(other.Ready());
  other.AdminInDatabase("CREATE SCHEMA " + other.Runtime() + " AUTHORIZATION " + other.Owner() +
                        "; GRANT USAGE ON SCHEMA " + other.Runtime() + " TO " + other.Runtime());
  const std::string other_owner =
      R"({"user":")" + other.Owner() + R"(","password":")" + other.OwnerPassword() + "\"}";
  struct Case {
    const char* name;
    std::string path, body;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"discovery with a wrong password", "/api/v1/setup/databases",
       R"({"host":")" + db_.Host() + R"(","user":")" + db_.Owner() + R"(","password":"wrong"})",
       422, "database.authentication_failed"},
      {"owner-prepared check", "/api/v1/setup/database",
       Check(db_.RuntimeURL(), R"(,"schemaOwner":)" + Owner()), 204, ""},
      {"a wrong runtime password", "/api/v1/setup/database",
       Check(db_.URL(db_.Runtime(), "wrong"), R"(,"schemaOwner":)" + Owner()), 422,
       "database.authentication_failed"},
      {"a wrong owner password", "/api/v1/setup/database",
       Check(db_.RuntimeURL(),
             R"(,"schemaOwner":{"user":")" + db_.Owner() + R"(","password":"wrong"})"),
       422, "database.authentication_failed"},
      {"a runtime login that may not create its own schema", "/api/v1/setup/database",
       Check(db_.RuntimeURL()), 422, "database.setup_permissions"},
      {"an owner who would prepare another schema", "/api/v1/setup/database",
       Check(other.RuntimeURL(), R"(,"schemaOwner":)" + other_owner), 422, "database.not_prepared"},
      {"a stopped port", "/api/v1/setup/database",
       Check("postgres://u:p@127.0.0.1:1/" + db_.Name()), 422, "database.unreachable"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Logins with administrative attributes never run a server.
  for (const std::string role : {"super", "bypass"}) {
    const std::string url = store::postgres::TestClusterURL(role);
    auto login = pgdsn::Parse(url);
    if (url.empty() || !login) continue;
    all.push_back({"an administrative login", "/api/v1/setup/database",
                   Check(db_.URL(login->user, std::string(login->password.view()))), 422,
                   "database.setup_permissions"});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    auto answer = window.Call("POST", c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(apptest::NativeInstallCode(answer.body), c.code) << answer.body;
  }
  EXPECT_FALSE(home_.Sealed());
  EXPECT_EQ(home_.State(), "awaiting-choice");
}

// Another installation's database is listed as such, and neither its check
// nor the server call takes it (or resets it) unless the administrator
// confirmed the warning; the maintenance database and one a server runs on
// say so too.
TEST_F(NativeInstallationDatabaseTest, DatabasesOfOthersAreTakenOnlyWhenConfirmed) {
  // db_ holds an installation: a self-prepared schema with a document.
  db_.AdminInDatabase("CREATE SCHEMA " + db_.Runtime() + " AUTHORIZATION " + db_.Runtime());
  {
    auto st = OpenNativeSetupStore(ctx::Background(), db_.RuntimeURL(), home_.Key(), true);
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_TRUE(store::postgres::Preparation(**st).PrepareSelfRuntime(ctx::Background()));
    ASSERT_TRUE((*st)->Documents().Put(ctx::Background(), tenant::Platform(),
                                       *store::ParseCollection("settings"),
                                       {.id = "other", .payload = "{}"}));
    CloseNativeSetupStore(*st);
  }
  // On another database a server runs now.
  apptest::NativeInstallDatabase live("t130l_");
  ASSERT_TRUE(live.Ready());
  live.AdminInDatabase("CREATE SCHEMA " + live.Runtime() + " AUTHORIZATION " + live.Runtime());
  auto cipher = store::sealing::NewStoreCipher(home_.Key());
  ASSERT_TRUE(cipher);
  auto running = store::postgres::Open(
      ctx::Background(), live.RuntimeURL(),
      std::shared_ptr<const store::Cipher>(std::move(*cipher)),
      {store::postgres::WithOwnerRuntime(), store::postgres::WithMaxConns(2)});
  ASSERT_TRUE(running) << running.error().Message();
  ASSERT_TRUE(store::postgres::Preparation(**running).PrepareSelfRuntime(ctx::Background()));
  ASSERT_TRUE((*running)->AcquireExclusiveRuntime(ctx::Background()));
  apptest::NativeInstallDatabase empty("t130e_");
  ASSERT_TRUE(empty.Ready());

  apptest::NativeInstallWindow window(Build(Real()));
  auto listed = window.Call("POST", "/api/v1/setup/databases",
                            R"({"host":")" + db_.Host() + R"(","user":")" + db_.Runtime() +
                                R"(","password":")" + db_.RuntimePassword() + "\"}");
  ASSERT_EQ(listed.status, 200) << listed.body;
  for (const std::string& use : {R"({"name":")" + db_.Name() + R"(","use":"installation"})",
                                 R"({"name":")" + live.Name() + R"(","use":"running"})",
                                 std::string(R"({"name":"postgres","use":"maintenance"})")}) {
    EXPECT_NE(listed.body.find(use), std::string::npos) << use << " in " << listed.body;
  }
  EXPECT_NE(listed.body.find("\"" + empty.Name() + "\""), std::string::npos);
  EXPECT_EQ(listed.body.find(R"("name":")" + empty.Name() + "\""), std::string::npos)
      << "a free database has no use: " << listed.body;

  const std::string confirmed = R"(,"databaseInUseConfirmed":true)";
  const std::string reset = R"(,"resetDatabase":true)";
  for (const std::string& extra : {std::string(), reset}) {
    SCOPED_TRACE(extra);
    auto refused = window.Call("POST", "/api/v1/setup/database", Check(db_.RuntimeURL(), extra));
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_NE(refused.body.find(R"("code":"resource.conflict","params":{"databaseUse":)"
                                R"("installation"})"),
              std::string::npos)
        << refused.body;
  }
  // Confirmed, the checks of the database itself decide: its schema is
  // prepared for this login.
  EXPECT_EQ(
      window.Call("POST", "/api/v1/setup/database", Check(db_.RuntimeURL(), confirmed)).status,
      204);
  auto taken =
      window.Call("POST", "/api/v1/installation/server",
                  InstallServerBody(db_.Host(), db_.Runtime(), db_.RuntimePassword(), db_.Name()));
  EXPECT_EQ(taken.status, 409) << taken.body;
  EXPECT_EQ(apptest::NativeInstallCode(taken.body), "resource.conflict");
  EXPECT_EQ(home_.State(), "awaiting-choice");
  ASSERT_TRUE((*running)->Close());
}

TEST_F(NativeInstallationDatabaseTest, ServerCallActivatesOnTheNextStateRequest) {
  auto handler = Build(Real());
  apptest::NativeInstallWindow window(handler);
  auto installed = window.Call(
      "POST", "/api/v1/installation/server",
      InstallServerBody(db_.Host(), db_.Runtime(), db_.RuntimePassword(), db_.Name(), Owner()));
  ASSERT_EQ(installed.status, 200) << installed.body;
  EXPECT_EQ(installed.body, "{\"restartRequired\":true}\n");
  EXPECT_EQ(home_.State(), "active");

  auto again = window.Call(
      "POST", "/api/v1/installation/server",
      InstallServerBody(db_.Host(), db_.Runtime(), db_.RuntimePassword(), db_.Name(), Owner()));
  EXPECT_EQ(again.status, 409) << again.body;
  EXPECT_EQ(apptest::NativeInstallCode(again.body), "setup.already_completed");

  window.UseContinuation(false);
  auto plain = window.Call("GET", "/api/v1/setup/state");
  EXPECT_EQ(plain.body,
            R"({"setupRequired":true,"installationRequired":true,"installationRole":"server",)"
            R"("installationPrepared":false,"installationCapabilities":{},)"
            R"("restartRequired":true})"
            "\n");

  window.UseContinuation(true);
  window.FailActivation(errs::New("runtime would not start"));
  auto failed = window.Call("GET", "/api/v1/setup/state");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(apptest::NativeInstallCode(failed.body), "internal.unavailable");
  window.FailActivation(std::nullopt);
  auto activated = window.Call("GET", "/api/v1/setup/state");
  EXPECT_EQ(activated.status, 200);
  EXPECT_EQ(activated.body, R"({"runtime":"/api/v1/setup/state"})");
  std::optional<startup::Config> config = window.ActivatedConfig();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->PersonalInstallation());
  ASSERT_TRUE(config->NativeServer());
  EXPECT_EQ(config->NativeServer()->origin, "https://127.0.0.1:17483");

  // The database was prepared for real: the runtime login passes the probe.
  EXPECT_TRUE(ProbeNativeServerDatabase(ctx::Background(), db_.RuntimeURL(), home_.Key()));
  auto rebuilt = NewNativeInstallationHandler(home_.Options(Real()));
  ASSERT_FALSE(rebuilt);
  EXPECT_TRUE(apperr::HasCode(rebuilt.error(), "setup.already_completed"));
}

TEST_F(NativeInstallationDatabaseTest, AFailureAfterSealingIsResumed) {
  NativeServerSetup setup = Real();
  // The probe after sealing fails once: the second probe of the first call.
  auto probes = std::make_shared<std::atomic<int>>(0);
  setup.probe = [probes, real = setup.probe](const ctx::Context& c, std::string_view dsn,
                                             std::string_view key) -> errs::Result<void> {
    if (++*probes == 2) return errs::Fail(apperr::New("database.unreachable"));
    return real(c, dsn, key);
  };
  apptest::NativeInstallWindow window(Build(setup));
  auto failed = window.Call(
      "POST", "/api/v1/installation/server",
      InstallServerBody(db_.Host(), db_.Runtime(), db_.RuntimePassword(), db_.Name(), Owner()));
  EXPECT_EQ(failed.status, 422) << failed.body;
  EXPECT_EQ(apptest::NativeInstallCode(failed.body), "database.unreachable");
  EXPECT_TRUE(home_.Sealed());
  EXPECT_EQ(home_.State(), "awaiting-activation");

  auto prepared = window.Call("GET", "/api/v1/setup/state");
  EXPECT_EQ(prepared.body,
            R"({"setupRequired":true,"installationRequired":true,"installationRole":"server",)"
            R"("installationPrepared":true,"installationCapabilities":{"resume":true}})"
            "\n");
  EXPECT_FALSE(window.Activated());
  auto server_again = window.Call(
      "POST", "/api/v1/installation/server",
      InstallServerBody(db_.Host(), db_.Runtime(), db_.RuntimePassword(), db_.Name(), Owner()));
  EXPECT_EQ(apptest::NativeInstallCode(server_again.body), "request.invalid_parameter");

  auto resumed = window.Call("POST", "/api/v1/installation/resume", "{}");
  EXPECT_EQ(resumed.status, 200) << resumed.body;
  EXPECT_EQ(resumed.body, "{\"restartRequired\":true}\n");
  EXPECT_EQ(home_.State(), "active");
  EXPECT_EQ(window.Call("GET", "/api/v1/setup/state").body, R"({"runtime":"/api/v1/setup/state"})");
}

}  // namespace
}  // namespace kalvento::app::installation
