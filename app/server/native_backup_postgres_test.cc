// The window's backups over the composed native server on PostgreSQL: an
// active installation (a sealed profile in its installation directory, its
// key in the key vault) whose runtime database is one login's schema, and a
// second, empty database as the recovery target.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/apptest/native_installation_test_support.h"
#include "app/apptest/native_server_test_support.h"
#include "app/server/native_backups.h"
#include "app/server/native_server_unavailable.h"
#include "app/server/server_start.h"
#include "app/startup/load_config.h"
#include "app/startup/recovery_database.h"
#include "app/wiring/session_parts.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/pg/pg.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/server_tls.h"
#include "internal/services/server/nativebackups/bridge.h"
#include "internal/services/server/serverbackups/daily.h"
#include "internal/store/dump/dump.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/write.h"
#include "internal/store/postgres/cluster_url_test_support.h"
#include "internal/store/postgres/preparation.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::app::server {
namespace {

// Set-up and sign-in both send this text, and its umlaut makes them carry more than ASCII.
constexpr std::string_view kAdminPassword = "Kräutergarten am Markt";

// The lines of a dump between its head and its trailer.
std::vector<std::string> RowLines(const std::string& dump) {
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // With fewer than two lines the range below would run backwards. A dump of five lines yields the
  // three in the middle, so two dumps can be compared by their rows alone.
  if (lines.size() < 2) return {};
  return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
}

// The recovery target's store as a restore opens it, failing the import's
// transaction or the check of the imported rows when told to.
class InjectedTarget final : public store::Store, public store::ReadTxRunner {
 public:
  // kImport refuses ordinary transactions, kCheck refuses read transactions. The two faults
  // therefore strike before and after the imported rows are committed.
  enum class Fail { kImport, kCheck };
  InjectedTarget(std::shared_ptr<store::Store> inner, Fail fail)
      : inner_(std::move(inner)), fail_(fail) {}
  errs::Result<void> Close() override { return inner_->Close(); }
  store::Documents& Documents() override { return inner_->Documents(); }
  store::Journal& Journal() override { return inner_->Journal(); }
  errs::Result<void> Migrate(const ctx::Context& c) override { return inner_->Migrate(c); }
  store::RawRows* RawRowsLayer() override { return inner_->RawRowsLayer(); }
  store::Serializer* SerializerLayer() override { return inner_->SerializerLayer(); }
  // Answers this object and not the inner store's layer, so that read transactions pass through
  // InReadTx below and meet the fault there.
  store::ReadTxRunner* ReadTxLayer() override { return this; }
  // The injected failure comes before the inner store is asked, so fn does not run and nothing is
  // written. Under kCheck the call passes through unchanged.
  errs::Result<void> InTx(const ctx::Context& c, const store::TxFunc& fn) override {
    if (fail_ == Fail::kImport) return errs::Fail(errs::New("the database server went away"));
    return inner_->InTx(c, fn);
  }
  errs::Result<void> InReadTx(const ctx::Context& c, const store::TxFunc& fn) override {
    if (fail_ == Fail::kCheck) return errs::Fail(errs::New("the database server went away"));
    // An inner store without a read layer runs the read as an ordinary transaction. It is asked
    // directly, past this class's own InTx, so kImport does not affect reads.
    if (store::ReadTxRunner* reads = inner_->ReadTxLayer()) return reads->InReadTx(c, fn);
    return inner_->InTx(c, fn);
  }

 private:
  std::shared_ptr<store::Store> inner_;
  Fail fail_;
};

// Wraps the real source of target stores, so that each store it opens for a restore carries the
// chosen fault. A failed open is passed on as it is.
class InjectedTargets final : public nativebackups::TargetStores {
 public:
  InjectedTargets(std::shared_ptr<nativebackups::TargetStores> real, InjectedTarget::Fail fail)
      : real_(std::move(real)), fail_(fail) {}
  errs::Result<std::shared_ptr<store::Store>> Open(const ctx::Context& c,
                                                   const recoverytarget::TargetDSN& dsn,
                                                   bool prepare) override {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<store::Store> st, real_->Open(c, dsn, prepare));
    return std::shared_ptr<store::Store>(std::make_shared<InjectedTarget>(std::move(st), fail_));
  }

 private:
  std::shared_ptr<nativebackups::TargetStores> real_;
  InjectedTarget::Fail fail_;
};

// Gives each test a runtime login with its own schema, a second database with its own login, and
// an activated installation that points at the first. The names share a random number, which keeps
// runs on the same cluster apart. TearDown uses the stored names to drop what was created.
class BackupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string super = store::postgres::TestClusterURL("super");
    const std::string owner = store::postgres::TestClusterURL("owner");
    // The owner's URL supplies the port and the database, the super-user's URL the credentials for
    // the administrative connections. After a skip admin_ stays null, which TearDown relies on.
    if (super.empty() || owner.empty()) GTEST_SKIP() << "the test cluster is not running";
    auto fields = pgdsn::Parse(owner);
    ASSERT_TRUE(fields) << fields.error().Message();
    host_ = "127.0.0.1:" + std::to_string(fields->port);
    auto super_fields = pgdsn::Parse(super);
    ASSERT_TRUE(super_fields);
    super_ = *super_fields;
    admin_ = Connect(fields->database);
    ASSERT_NE(admin_, nullptr);
    std::random_device rd;
    // One number ties names and passwords together: for 42 the runtime login is kvb_rt_42 with the
    // password rt-42 and the schema kvb_rt_42.
    const std::string n = std::to_string(std::uniform_int_distribution<std::uint64_t>()(rd));
    runtime_role_ = "kvb_rt_" + n;
    target_role_ = "kvb_tg_" + n;
    target_db_ = "kvb_tgdb_" + n;
    Admin(*admin_, "CREATE ROLE " + runtime_role_ + " LOGIN NOINHERIT PASSWORD 'rt-" + n + "'");
    // The schema bears its login's name, so PostgreSQL's default search path finds it without a
    // setting.
    Admin(*admin_, "CREATE SCHEMA " + runtime_role_ + " AUTHORIZATION " + runtime_role_);
    Admin(*admin_, "CREATE ROLE " + target_role_ + " LOGIN NOINHERIT PASSWORD 'tg-" + n + "'");
    Admin(*admin_, "CREATE DATABASE " + target_db_);
    target_password_ = "tg-" + n;
    {
      // A schema belongs to one database, so creating it takes a connection to the target; admin_
      // stays connected to the other one.
      std::unique_ptr<pg::Conn> in_target = Connect(target_db_);
      ASSERT_NE(in_target, nullptr);
      Admin(*in_target, "CREATE SCHEMA " + target_role_ + " AUTHORIZATION " + target_role_);
    }
    const std::string dsn = "postgres://" + runtime_role_ + ":rt-" + n + "@" + host_ + "/" +
                            fields->database + "?sslmode=disable";
    // The schema is prepared before the profile is activated, and both get the same DSN, because
    // the server later opens whatever database the profile names.
    PrepareRuntimeSchema(dsn);
    Activate(dsn);
    old_umask_ = ::umask(022);
    ::umask(old_umask_);
    std::filesystem::create_directories(Exports());
  }

  void TearDown() override {
    ::umask(old_umask_);
    // Null after a skipped set-up or a failed connection, when nothing had been created yet.
    if (admin_ == nullptr) return;
    const ctx::Context c = ctx::Background();
    // FORCE ends sessions that are still connected, which would otherwise block the drop. The
    // database goes before the roles: the target login owns a schema in it, PostgreSQL drops no
    // role that still owns something, and DROP OWNED reaches only the database it runs in. Errors
    // are discarded so that one failed statement does not keep the rest from running.
    errs::Discard(admin_->Exec(c, "DROP DATABASE IF EXISTS " + target_db_ + " WITH (FORCE)"));
    errs::Discard(admin_->Exec(c, "DROP SCHEMA IF EXISTS " + runtime_role_ + " CASCADE"));
    for (const std::string& role : {runtime_role_, target_role_}) {
      errs::Discard(admin_->Exec(c, "DROP OWNED BY " + role));
      errs::Discard(admin_->Exec(c, "DROP ROLE IF EXISTS " + role));
    }
  }

  // Logs in as the super-user to the named database. A URL that does not parse and a refused
  // connection both give null, which SetUp asserts against.
  std::unique_ptr<pg::Conn> Connect(const std::string& database) {
    auto config = pg::ConnConfig::Parse("postgres://" + super_.user + ":" +
                                        std::string(super_.password.view()) + "@" + host_ + "/" +
                                        database + "?sslmode=disable");
    if (!config) return nullptr;
    auto conn = pg::Conn::Connect(ctx::Background(), *config);
    return conn ? std::move(*conn) : nullptr;
  }
  static void Admin(pg::Conn& conn, const std::string& sql) {
    auto done = conn.Exec(ctx::Background(), sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }

  // The store is opened with the installation's own key, the one that also seals the profile, so
  // the server started later works with the same key. It is closed at the end, before that server
  // opens the schema.
  void PrepareRuntimeSchema(const std::string& dsn) {
    auto cipher = store::sealing::NewStoreCipher(home_.Key());
    ASSERT_TRUE(cipher);
    auto opened = store::postgres::Open(ctx::Background(), dsn, std::move(*cipher),
                                        {store::postgres::WithOwnerRuntime()});
    ASSERT_TRUE(opened) << opened.error().Message();
    auto prepared = store::postgres::Preparation(**opened).PrepareSelfRuntime(ctx::Background());
    ASSERT_TRUE(prepared) << prepared.error().Message();
    ASSERT_TRUE((*opened)->Close());
  }

  // The installation directory holds the active server profile.
  void Activate(const std::string& dsn) {
    std::string port;
    {
      auto probe = httpx::Listen("127.0.0.1:0");
      ASSERT_TRUE(probe);
      port = probe->Addr().substr(probe->Addr().rfind(':') + 1);
    }
    auto listener = bootstrap::GenerateServerListener(
        "127.0.0.1:" + port, "https://127.0.0.1:" + port, clock::Now(), ossl::RandomBytes);
    ASSERT_TRUE(listener) << listener.error().Message();
    bootstrap::Profile profile;
    profile.version = 1;
    profile.role = std::string(bootstrap::kRoleServer);
    profile.postgres = bootstrap::PostgresConnection{dsn};
    profile.listener = *listener;
    // Activation takes two steps under the same key: the profile is prepared first and then
    // committed.
    ASSERT_TRUE(bootstrap::PrepareActivation(home_.Bootstrap(), home_.Key(), profile));
    ASSERT_TRUE(bootstrap::CommitActivation(home_.Bootstrap(), home_.Key(), "server"));
  }

  // Reads the installation directory anew at each call, so a test that calls this after a restore
  // sees the profile the restore left. The settings come from the test's home and not from the
  // machine.
  errs::Result<startup::Config> LoadConfig() {
    return startup::LoadServerConfigWith(
        [this](std::string_view) -> errs::Result<startup::InstalledSettings> {
          return startup::InstalledSettings{home_.Settings(), true};
        },
        home_.Open());
  }

  // The start-up of the composed server with its configuration taken from the test's home. The
  // installation handler answers an error, so a start that took the profile for inactive would
  // fail instead of showing the set-up.
  NativeServerStartup Startup() {
    NativeServerStartup s;
    s.LoadConfig = [this] { return LoadConfig(); };
    s.BuildInstallationHandler = []() -> errs::Result<NativeInstallationWindow> {
      return errs::Fail(errs::New("the installation is active"));
    };
    s.NewServer = [](wiring::Options o) -> errs::Result<NativeServerBuilt> {
      KV_ASSIGN_OR_RETURN(std::shared_ptr<NativeServer> server, NewNativeServer(std::move(o)));
      // Taken before server is moved from. The pointer stays valid as long as runtime owns the
      // object, which is also the one offering the online clients and the backups.
      NativeServer* const offers = server.get();
      return NativeServerBuilt{
          .runtime = std::move(server), .online_clients = offers, .backups = offers};
    };
    s.DatabaseFailure = NativeServerDatabaseUnavailable;
    s.OpenLogSink = logging::OpenLogSink;
    return s;
  }

  // Stands in for the window: between runs after the start-up callback and before the shutdown
  // callback, where a user would be at work. The dialogs answer whatever save_path_ and open_path_
  // hold at that moment, so a test sets them before calling Create or Select. run_window itself
  // reports success, so a failed start comes from elsewhere.
  ServerStartRecord Record(std::function<void(const ServerWindowOptions&)> between) {
    return ServerStartRecord{
        .startup = Startup(),
        .run_window = [between](ServerWindowOptions options) -> errs::Result<void> {
          options.on_startup(ctx::Background());
          between(options);
          options.on_shutdown(ctx::Background());
          return {};
        },
        .quit_window = [this](const ctx::Context&) { ++quits_; },
        .save_file = [this](const ctx::Context&,
                            const FileDialogOptions& o) -> errs::Result<std::string> {
          // Kept so that the test can check which file name and filter the dialog was given.
          save_options_ = o;
          return save_path_;
        },
        .open_file = [this](const ctx::Context&, const FileDialogOptions&)
            -> errs::Result<std::string> { return open_path_; },
    };
  }

  static void SignIn(const httpx::Handler& window) {
    ASSERT_EQ(apptest::NativeCall(
                  window, "POST", "/api/v1/server-management/login",
                  R"({"username":"admin","password":")" + std::string(kAdminPassword) + "\"}")
                  .code,
              204);
  }
  // The console's first set-up (a demonstration, bound at once), the
  // sign-in and the recovery target.
  void SetUpServer(const httpx::Handler& window) {
    // The set-up defines the password, so it has to come before the sign-in. It asks for the
    // demonstration, whose rows the backup later contains.
    const apptest::NativeAnswer setup = apptest::NativeCall(
        window, "POST", "/api/v1/server-management/setup",
        R"({"language":"de","password":")" + std::string(kAdminPassword) + R"(","demo":true})");
    ASSERT_EQ(setup.code, 201) << setup.body;
    SignIn(window);
  }
  void ConfigureTarget(const httpx::Handler& window) {
    // host_ already includes the port, so the host field carries both.
    const apptest::NativeAnswer saved = apptest::NativeCall(
        window, "PUT", "/api/v1/server-management/recovery-target",
        R"({"database":{"host":")" + host_ + R"(","user":")" + target_role_ + R"(","password":")" +
            target_password_ + R"(","name":")" + target_db_ + R"("},"dedicatedTarget":true})");
    ASSERT_EQ(saved.code, 200) << saved.body;
  }
  // A setting changed after the backup, which a restore takes back.
  static void ChangeSettings(const httpx::Handler& window) {
    // The write names the revision it builds on, so the current one is read first.
    const std::string shown =
        apptest::NativeCall(window, "GET", "/api/v1/server-management/settings").body;
    const apptest::NativeAnswer written =
        apptest::NativeCall(window, "PUT", "/api/v1/server-management/settings",
                            R"({"revision":")" + apptest::JsonText(shown, "revision") +
                                R"(","settings":{"barcodeOnPrescription":true}})");
    ASSERT_EQ(written.code, 200) << written.body;
  }
  // Searches for the exact JSON text, so a missing setting or a failed request also reads as
  // false. The restore test therefore asserts true once before it relies on false.
  static bool BarcodeOnPrescription(const httpx::Handler& window) {
    return apptest::NativeCall(window, "GET", "/api/v1/server-management/settings")
               .body.find(R"("barcodeOnPrescription":true)") != std::string::npos;
  }

  std::string Exports() const { return home_.Root() + "/exports"; }
  std::string BackupFolder() const { return home_.Data() + "/backups"; }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The rows the recovery target's database holds for the backup's scopes.
  std::vector<std::string> TargetRows(const std::vector<tenant::ID>& scopes) {
    // The database is taken from the current configuration, so this reads the recovery target only
    // once a restore has switched the installation over. The rows are dumped by the store's own
    // dump writer, so they can be compared line by line with those of a backup file.
    auto config = LoadConfig();
    EXPECT_TRUE(config) << config.error().Message();
    auto targets =
        startup::RecoveryTargetStores(std::make_shared<const ossl::SecretBytes>(home_.Key()));
    auto st =
        targets->Open(ctx::Background(), recoverytarget::TargetDSN(config->Inner().database.dsn),
                      /*prepare=*/false);
    EXPECT_TRUE(st) << st.error().Message();
    if (!st) return {};
    std::ostringstream out;
    store::dump::StreamOutput output(out);
    EXPECT_TRUE(store::dump::Write(ctx::Background(), &output, st->get(), scopes));
    EXPECT_TRUE((*st)->Close());
    return RowLines(out.str());
  }

  logx::ScopedDefaultCapture restore_default_;
  apptest::NativeInstallHome home_;
  std::unique_ptr<pg::Conn> admin_;
  pgdsn::ConnectionSettings super_;
  std::string host_, runtime_role_, target_role_, target_db_, target_password_;
  std::string save_path_, open_path_;
  FileDialogOptions save_options_;
  int quits_ = 0;
  mode_t old_umask_ = 022;
};

// Follows one backup through two starts. The first start saves it, chooses it and restores it; the
// second runs on the restored database. A setting switched on between backup and restore is the
// marker: it is true before the restore and must be false in the second start.
TEST_F(BackupWindowTest, TheWindowSavesABackupAndRestoresItIntoTheRecoveryTarget) {
  const std::string saved = Exports() + "/kalvento-backup.dump";
  std::vector<std::string> backup_rows;
  std::vector<tenant::ID> backup_scopes;
  // A failed ASSERT inside the lambda leaves only the lambda, and a failed start might not reach
  // it at all. The flag is set on its last line, so it proves that the body ran to the end.
  bool served = false;
  auto started = StartServer(Record([&](const ServerWindowOptions& options) {
    std::shared_ptr<nativebackups::NativeBackupBridge> backups;
    // The bridge is picked from the objects bound to the window by package and type name; if
    // either differs, the pointer stays null and the assertion below ends the body.
    for (const auto& bound : options.bound) {
      if (bound->Package() == "nativebackup" && bound->Type() == "Backups") {
        backups = std::dynamic_pointer_cast<nativebackups::NativeBackupBridge>(bound);
      }
    }
    ASSERT_NE(backups, nullptr);
    // Nobody is signed in to the console yet.
    EXPECT_EQ(backups->Status().error().Message(), "auth.required");
    SetUpServer(options.handler);
    auto status = backups->Status();
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_TRUE(status->available);
    EXPECT_EQ(status->phase, "idle");

    // A backup into the file the save dialog names, written whole.
    save_path_ = saved;
    ASSERT_TRUE(backups->Create());
    EXPECT_EQ(save_options_.default_file_name, "kalvento-backup.dump");
    EXPECT_EQ(save_options_.filter_pattern, "*.dump");
    // It is the only name in the folder, so no temporary file was left beside the backup.
    EXPECT_EQ(Names(Exports()), std::vector<std::string>{"kalvento-backup.dump"});
    const std::string dump = apptest::Slurp(saved);
    backup_rows = RowLines(dump);
    ASSERT_FALSE(backup_rows.empty());

    // Files that are no backup of this installation.
    open_path_ = Exports() + "/random.dump";
    std::ofstream(open_path_) << "random bytes, no dump";
    EXPECT_EQ(backups->Select().error().Message(), "backup.invalid_file");
    std::string foreign = dump;
    // The searched text is 11 characters long, so the position lies at the start of the first key
    // id. Sixteen characters are replaced by sixteen, which keeps the dump's length and the rest
    // of its bytes: only the key id is foreign.
    foreign.replace(foreign.find("\"keyIds\":[\"") + 11, 16, std::string(16, '0'));
    open_path_ = Exports() + "/foreign.dump";
    std::ofstream(open_path_, std::ios::binary) << foreign;
    EXPECT_EQ(backups->Select().error().Message(), "backup.wrong_key");

    // The backup chosen; the data change afterwards.
    open_path_ = saved;
    auto selected = backups->Select();
    ASSERT_TRUE(selected) << selected.error().Message();
    EXPECT_EQ(selected->phase, "selected");
    EXPECT_EQ(selected->file_name, "kalvento-backup.dump");
    EXPECT_EQ(selected->size_bytes, static_cast<std::int64_t>(dump.size()));
    ChangeSettings(options.handler);
    ASSERT_TRUE(BarcodeOnPrescription(options.handler));

    // Without a recovery target nothing begins, and the server goes on.
    EXPECT_EQ(backups->Restore().error().Message(), "backup.target_unavailable");
    // The refused restore keeps the choice, so the next attempt needs no new Select once the
    // target is configured.
    EXPECT_EQ(backups->Status()->phase, "selected");
    ConfigureTarget(options.handler);
    auto restored = backups->Restore();
    ASSERT_TRUE(restored) << restored.error().Message();
    EXPECT_EQ(restored->phase, "completed");
    EXPECT_TRUE(restored->restart_required);
    // The server serves no more; every other operation waits for the
    // restart, and closing quits the program.
    EXPECT_TRUE(apptest::NativeUnavailable(
        apptest::NativeServe(options.handler, "GET", "/api/v1/server-management/state")));
    EXPECT_EQ(backups->Create().error().Message(), "backup.restart_required");
    EXPECT_TRUE(backups->Status()->restart_required);
    ASSERT_TRUE(backups->Close());
    EXPECT_EQ(quits_, 1);
    served = true;
  }));
  ASSERT_TRUE(started) << started.error().Message();
  ASSERT_TRUE(served);

  // The five stages in their order, each in the process log (after the
  // first attempt's validation).
  std::vector<std::string> stages;
  std::istringstream log(apptest::Slurp(home_.Root() + "/logs/kalvento.log"));
  for (std::string line; std::getline(log, line);) {
    if (line.find("msg=\"restore stage\"") == std::string::npos) continue;
    // "stage=" has six characters, and the stage is the last field of its line: "stage=draining"
    // yields "draining".
    stages.push_back(line.substr(line.find("stage=") + 6));
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"validating", "validating", "draining",
                                              "safety-backup", "importing", "activating"}));
  // The safety backup of the database as it was, a private file.
  std::vector<std::string> safety;
  // Daily exports go to the same folder, so the safety backup is told apart by its prefix.
  for (const std::string& name : Names(BackupFolder())) {
    if (name.starts_with("safety-")) safety.push_back(name);
  }
  ASSERT_EQ(safety.size(), 1u);
  EXPECT_EQ(apptest::ModeOf(BackupFolder() + "/" + safety[0]) & 0777, 0600u);

  // The installation now runs on the restored database, which holds the
  // backup's rows and nothing since.
  {
    auto config = LoadConfig();
    ASSERT_TRUE(config) << config.error().Message();
    EXPECT_FALSE(config->Recovery());
    EXPECT_NE(config->Inner().database.dsn.find(target_db_), std::string::npos);
    // The set-up asked for the demonstration, so the backup is compared over the platform's and
    // the demonstration's scopes.
    backup_scopes = {tenant::Platform(), tenant::Demo()};
  }
  // Compared before the second start, whose own writes could add rows that the backup does not
  // have.
  EXPECT_EQ(TargetRows(backup_scopes), backup_rows);
  auto again = StartServer(Record([&](const ServerWindowOptions& options) {
    SignIn(options.handler);
    EXPECT_FALSE(BarcodeOnPrescription(options.handler));
    // The daily export's first pass runs as the runtime starts: the
    // pharmacy day's export is in the backup folder, private.
    auto zone = wiring::PharmacyLocation();
    ASSERT_TRUE(zone) << zone.error().Message();
    // The file name depends on the day in the pharmacy's time zone, so it is built with that zone
    // and not with the machine's.
    const std::string daily =
        BackupFolder() + "/" + serverbackups::DailyFileName(clock::Now(), *zone);
    // The export runs beside this test, so the file is polled for: 1000 waits of 10 ms, about ten
    // seconds at most.
    for (int i = 0; i < 1000 && !std::filesystem::exists(daily); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(daily)) << daily;
    EXPECT_EQ(apptest::ModeOf(daily) & 0777, 0600u);
  }));
  EXPECT_TRUE(again) << again.error().Message();
}

// A restore whose import breaks off, through a controller of the test's own
// over the running server's backups.
class BackupInterruptedTest : public BackupWindowTest {
 protected:
  // Runs set-up, backup and restore on a live server, with the given fault in the recovery target,
  // and expects the restore to fail. The server is closed at the end, so what remains is the
  // installation as the broken restore left it, for the calling test to load and start again.
  void RestoreFailing(InjectedTarget::Fail fail) {
    auto continuation = NewNativeServerContinuation(Startup());
    ASSERT_TRUE(continuation) << continuation.error().Message();
    const httpx::Handler window = (*continuation)->Handler();
    SetUpServer(window);
    ConfigureTarget(window);
    nativebackups::NativeBackups controller(nativebackups::Options{
        .current = [&]() -> errs::Result<std::shared_ptr<nativebackups::Runtime>> {
          KV_ASSIGN_OR_RETURN(std::shared_ptr<nativebackups::Runtime> running,
                              (*continuation)->Backups());
          // The running server's parts are copied and only the target stores are exchanged in the
          // copy, so the server's own set stays as it was.
          auto injected = std::make_shared<nativebackups::Runtime>(*running);
          injected->targets = std::make_shared<InjectedTargets>(running->targets, fail);
          return injected;
        },
        .entropy = [](std::size_t n) { return ossl::RandomBytes(n); },
        .now = {},
        .initial = {}});
    const ctx::Context c = ctx::Background();
    const std::string saved = Exports() + "/kalvento-backup.dump";
    ASSERT_TRUE(controller.Create(c, saved));
    auto selected = controller.Select(c, saved);
    ASSERT_TRUE(selected) << selected.error().Message();
    // Kept because the recovery console must name the same backup at the next start.
    backup_id_ = selected->backup_id;
    auto restored = controller.Restore(c);
    ASSERT_FALSE(restored);
    // Both faults give the caller the same code, phase and need for a restart; the difference
    // shows only when the configuration is loaded again.
    EXPECT_TRUE(apperr::HasCode(restored.error(), "backup.failed"));
    auto status = controller.Status(c);
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(status->phase, "failed");
    EXPECT_TRUE(status->restart_required);
    // The next start uses the same installation, so this server has to be gone first.
    EXPECT_TRUE((*continuation)->Close());
  }
  std::string backup_id_;
};

// The import's transaction never ran, so the target has none of the backup's rows. The
// installation stays on its old database with the recovery recorded as prepared, and the next
// start offers the console for it in place of the normal server.
TEST_F(BackupInterruptedTest, AnImportThatBrokeOffServesTheRecoveryConsoleAtTheNextStart) {
  RestoreFailing(InjectedTarget::Fail::kImport);
  auto config = LoadConfig();
  ASSERT_TRUE(config) << config.error().Message();
  ASSERT_TRUE(config->Recovery());
  EXPECT_EQ(config->Recovery()->phase, "prepared");
  EXPECT_EQ(config->Inner().database.dsn.find(target_db_), std::string::npos);
  bool served = false;
  auto started = StartServer(Record([&](const ServerWindowOptions& options) {
    // The whole body is compared, line end included. The serverRecovery field is what sets this
    // answer apart from that of a normal start.
    EXPECT_EQ(apptest::NativeCall(options.handler, "GET", "/api/v1/setup/state").body,
              "{\"setupRequired\":false,\"serverAdministration\":true,\"serverRecovery\":true}\n");
    SignIn(options.handler);
    const apptest::NativeAnswer progress =
        apptest::NativeCall(options.handler, "GET", "/api/v1/server-management/recovery");
    EXPECT_EQ(progress.code, 200) << progress.body;
    EXPECT_EQ(apptest::JsonText(progress.body, "phase"), "prepared");
    EXPECT_EQ(apptest::JsonText(progress.body, "backupId"), backup_id_);
    EXPECT_TRUE(apptest::JsonText(progress.body, "operationId").starts_with("restore-"))
        << progress.body;
    EXPECT_TRUE(apptest::JsonText(progress.body, "safetyBackupId").starts_with("safety-"))
        << progress.body;
    // Nothing but the recovery's state is served, and no backup offered.
    EXPECT_EQ(apptest::NativeCall(options.handler, "GET", "/api/v1/server-management/backups").code,
              404);
    // Whether a bridge is bound at all is left open; one that is must report that backups are not
    // available.
    for (const auto& bound : options.bound) {
      if (auto backups = std::dynamic_pointer_cast<nativebackups::NativeBackupBridge>(bound)) {
        EXPECT_FALSE(backups->Status()->available);
      }
    }
    served = true;
  }));
  EXPECT_TRUE(started) << started.error().Message();
  EXPECT_TRUE(served);
}

// Here the rows were already imported when the check failed. By the time the configuration is
// loaded again the restore is complete: no recovery is pending and the DSN names the target
// database.
TEST_F(BackupInterruptedTest, ARestoreStoppedAfterItsImportIsFinishedAtTheNextStart) {
  RestoreFailing(InjectedTarget::Fail::kCheck);
  auto config = LoadConfig();
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_FALSE(config->Recovery());
  EXPECT_NE(config->Inner().database.dsn.find(target_db_), std::string::npos);
  auto started = StartServer(Record([&](const ServerWindowOptions& options) {
    // Without the serverRecovery field this is the normal server's answer, so the start went past
    // the recovery console.
    EXPECT_EQ(apptest::NativeCall(options.handler, "GET", "/api/v1/setup/state").body,
              "{\"setupRequired\":false,\"serverAdministration\":true}\n");
  }));
  EXPECT_TRUE(started) << started.error().Message();
}

}  // namespace
}  // namespace kalvento::app::server
