#pragma once

// What the installation API's tests share: a personal server installation
// under a temporary directory (its settings, key vault and keychain), a
// PostgreSQL database with its own owner and runtime logins, and the window
// stand-in, which serves the installation handler over plain HTTP on
// 127.0.0.1 and is driven with curl.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "app/apptest/test_support.h"
#include "app/installation/native_installation.h"
#include "internal/kernel/keyvault/keychain.h"
#include "internal/kernel/keyvault/keyvault.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/pg/pg.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/store/postgres/cluster_url_test_support.h"

namespace kalvento::app::apptest {

// A personal server installation whose data directory is empty: the
// configuration, bootstrap, key-vault and log directories lie beside it.
class NativeInstallHome {
 public:
  NativeInstallHome() {
    std::filesystem::create_directories(Data());
    ::chmod(Data().c_str(), 0700);
    keychain_ = std::make_shared<keyvault::Keychain>(dir_.Join("keychain"));
    settings_ = {
        {"KALVENTO_KEY_PROVIDER", "os"},         {"KALVENTO_DEPLOYMENT", "server"},
        {"KALVENTO_DATA_DIR", Data()},           {"KALVENTO_CONFIG_DIR", dir_.Join("config")},
        {"KALVENTO_BOOTSTRAP_DIR", Bootstrap()}, {"KALVENTO_KEY_VAULT_DIR", dir_.Join("keys")},
        {"KALVENTO_LOG_DIR", dir_.Join("logs")},
    };
    std::filesystem::create_directories(dir_.Join("keys"));
    ::chmod(dir_.Join("keys").c_str(), 0700);
    auto vault = keyvault::OpenIn(keychain_, dir_.Join("keys"), "server");
    EXPECT_TRUE(vault) << vault.error().Message();
    if (vault) {
      auto key = keyvault::Load(vault->get(), /*create=*/true);
      EXPECT_TRUE(key) << key.error().Message();
      if (key) key_ = std::string(key->view());
    }
  }

  std::string Data() const { return dir_.Join("data"); }
  std::string Bootstrap() const { return dir_.Join("config/runtime"); }
  const std::string& Key() const { return key_; }
  const std::string& Root() const { return dir_.path(); }

  // Settings as the installed manifest gives them; Set changes one.
  config::Lookup Settings() const { return config::MapLookup(settings_); }
  void Set(const std::string& name, const std::string& value) { settings_[name] = value; }

  startup::VaultOpener Open() const {
    return [keychain = keychain_](std::string_view dir, std::string_view role) {
      return keyvault::OpenIn(keychain, dir, role);
    };
  }

  // The installation's state as the bootstrap directory tells it.
  std::string State() const {
    auto inspected = bootstrap::InspectActivation(Bootstrap(), key_, "server");
    return inspected ? inspected->state : "error: " + inspected.error().Message();
  }
  bool Sealed() const {
    return std::filesystem::exists(Bootstrap() + "/" + std::string(bootstrap::kProfileFile));
  }

  // The handler's options over this installation; the runtime profile turns
  // into a configuration that carries the listener and the directory.
  installation::NativeInstallationOptions Options(installation::NativeServerSetup setup) const {
    installation::NativeInstallationOptions o;
    o.kind = "server";
    o.load = [this](std::string_view kind) -> errs::Result<startup::InstalledSettings> {
      if (kind != "server") return errs::Fail(errs::New("unexpected deployment"));
      return startup::InstalledSettings{Settings(), true};
    };
    o.open = Open();
    o.assets = [](httpx::ResponseWriter& w, httpx::Request&) {
      w.header().Set("Content-Type", "text/html");
      errs::Discard(w.Write("<!doctype html><title>assets</title>"));
    };
    o.inspect_runtime = [](const config::Lookup& settings, std::string_view key,
                           std::string_view dir) {
      return bootstrap::InspectActivation(
          dir, key, config::Get(settings, "KALVENTO_DEPLOYMENT").value_or(""));
    };
    o.config_from_profile = [](const config::Lookup& settings, std::string_view,
                               const bootstrap::Profile& profile) -> errs::Result<startup::Config> {
      KV_TRY(profile.Validate());
      startup::Config config;
      config.SetBootstrapDirectory(config::Get(settings, "KALVENTO_BOOTSTRAP_DIR").value_or(""));
      if (profile.listener) config.SetNativeServer(*profile.listener);
      return config;
    };
    o.server = std::move(setup);
    return o;
  }

 private:
  TempDir dir_;
  std::shared_ptr<keyvault::Keychain> keychain_;
  std::map<std::string, std::string, std::less<>> settings_;
  std::string key_;
};

// A database of its own on the test cluster whose public schema belongs to
// an owner login without administrative rights, and a runtime login for
// the server (both NOINHERIT, as the store requires);
// both logins and the database are dropped at the end. Their names begin
// with the prefix given.
class NativeInstallDatabase {
 public:
  explicit NativeInstallDatabase(std::string prefix = "t40b_") {
    const char* env = std::getenv("KALVENTO_TEST_SUPER_DATABASE_URL");
    super_url_ = env != nullptr && *env != '\0' ? env : store::postgres::TestClusterURL("super");
    if (super_url_.empty()) return;
    auto config = pg::ConnConfig::Parse(super_url_);
    if (!config) return;
    auto admin = pg::Conn::Connect(ctx::Background(), *config);
    if (!admin) return;
    admin_ = std::move(*admin);
    auto fields = pgdsn::Parse(super_url_);
    host_ = fields->host + ":" + std::to_string(fields->port);
    std::random_device rd;
    const std::string suffix = std::to_string(std::mt19937_64(rd())() % 1000000000);
    owner_ = prefix + "own_" + suffix;
    runtime_ = prefix + "rt_" + suffix;
    database_ = prefix + "db_" + suffix;
    owner_password_ = "own-" + suffix;
    runtime_password_ = "rt-" + suffix;
    Admin("CREATE ROLE " + owner_ + " LOGIN NOINHERIT PASSWORD '" + owner_password_ + "'");
    Admin("CREATE ROLE " + runtime_ + " LOGIN NOINHERIT PASSWORD '" + runtime_password_ + "'");
    Admin("CREATE DATABASE " + database_ + " OWNER " + owner_);
    AdminInDatabase("ALTER SCHEMA public OWNER TO " + owner_);
  }
  ~NativeInstallDatabase() {
    if (!admin_) return;
    const ctx::Context c = ctx::Background();
    errs::Discard(admin_->Exec(c, "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)"));
    errs::Discard(admin_->Exec(c, "DROP ROLE IF EXISTS " + runtime_));
    errs::Discard(admin_->Exec(c, "DROP ROLE IF EXISTS " + owner_));
  }

  bool Ready() const { return admin_ != nullptr; }
  const std::string& Host() const { return host_; }
  const std::string& Name() const { return database_; }
  const std::string& Owner() const { return owner_; }
  const std::string& OwnerPassword() const { return owner_password_; }
  const std::string& Runtime() const { return runtime_; }
  const std::string& RuntimePassword() const { return runtime_password_; }

  std::string URL(const std::string& user, const std::string& password) const {
    return "postgres://" + user + ":" + password + "@" + host_ + "/" + database_ +
           "?sslmode=disable";
  }
  std::string RuntimeURL() const { return URL(runtime_, runtime_password_); }

  // A statement in the test database as the superuser.
  void AdminInDatabase(const std::string& sql) {
    auto settings = pgdsn::Parse(super_url_);
    ASSERT_TRUE(settings);
    const std::string url = "postgres://" + settings->user + ":" +
                            std::string(settings->password.view()) + "@" + host_ + "/" + database_ +
                            "?sslmode=disable";
    auto config = pg::ConnConfig::Parse(url);
    ASSERT_TRUE(config) << config.error().Message();
    auto conn = pg::Conn::Connect(ctx::Background(), *config);
    ASSERT_TRUE(conn) << conn.error().Message();
    auto done = (*conn)->Exec(ctx::Background(), sql);
    EXPECT_TRUE(done) << sql << ": " << done.error().Message();
  }

 private:
  void Admin(const std::string& sql) {
    auto done = admin_->Exec(ctx::Background(), sql);
    EXPECT_TRUE(done) << sql << ": " << done.error().Message();
  }

  std::string super_url_;
  std::unique_ptr<pg::Conn> admin_;
  std::string host_, owner_, runtime_, database_, owner_password_, runtime_password_;
};

// The window stand-in: serves the installation handler on 127.0.0.1 over
// plain HTTP the way the window's continuation does (GET
// "/api/v1/setup/state" through the set-up-state entry with an activation
// callback, everything else to ServeHTTP, and once activated everything to
// the runtime's handler).
class NativeInstallWindow {
 public:
  struct Answer {
    int status = 0;
    std::string body;
  };

  explicit NativeInstallWindow(
      std::shared_ptr<installation::NativeInstallationContinuation> handler)
      : handler_(std::move(handler)) {
    auto listener = httpx::Listen("127.0.0.1:0");
    EXPECT_TRUE(listener);
    origin_ = "http://" + listener->Addr();
    httpx::ServerOptions options;
    options.io_threads = 1;
    options.handler = [this](httpx::ResponseWriter& w, httpx::Request& r) { Route(w, r); };
    auto server = httpx::Server::Create(std::move(options));
    EXPECT_TRUE(server);
    server_ = std::move(*server);
    thread_ = std::jthread([this, l = std::move(*listener)]() mutable {
      errs::Discard(server_->Serve(std::move(l)));
    });
  }
  ~NativeInstallWindow() {
    errs::Discard(server_->Close());
    thread_.join();
  }

  // Whether the set-up-state entry is used (the window's continuation) or
  // the plain handler answers every request.
  void UseContinuation(bool on) { continuation_ = on; }
  // The activation callback fails with this error instead of activating.
  void FailActivation(std::optional<errs::Error> err) { activation_error_ = std::move(err); }

  bool Activated() {
    sync::MutexLock lock(mu_);
    return runtime_ != nullptr;
  }
  std::optional<startup::Config> ActivatedConfig() {
    sync::MutexLock lock(mu_);
    return activated_;
  }

  // One request with curl; the body (when given) is sent as JSON.
  Answer Call(const std::string& method, const std::string& path,
              const std::optional<std::string>& body = std::nullopt,
              const std::string& extra_args = "") {
    TempDir io;
    std::string command = "curl -sS -o '" + io.Join("out") + "' -w '%{http_code}' -X " + method;
    if (body) {
      std::ofstream(io.Join("in")) << *body;
      command += " -H 'Content-Type: application/json' --data-binary @'" + io.Join("in") + "'";
    }
    command += " " + extra_args + " '" + origin_ + path + "' 2>&1";
    Answer answer;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string status;
    std::array<char, 256> buf{};
    while (pipe && std::fgets(buf.data(), buf.size(), pipe.get()) != nullptr) status += buf.data();
    answer.status = std::atoi(status.c_str());
    answer.body = Slurp(io.Join("out"));
    return answer;
  }

 private:
  void Route(httpx::ResponseWriter& w, httpx::Request& r) {
    httpx::Handler runtime;
    {
      sync::MutexLock lock(mu_);
      runtime = runtime_;
    }
    if (runtime) return runtime(w, r);
    if (continuation_ && r.method == "GET" && r.url.path == "/api/v1/setup/state") {
      const installation::NativeActivation activate =
          [this](const startup::Config& config) -> errs::Result<httpx::Handler> {
        if (activation_error_) return errs::Fail(*activation_error_);
        httpx::Handler handler = [](httpx::ResponseWriter& rw, httpx::Request& rr) {
          rw.header().Set("Content-Type", "application/json");
          errs::Discard(rw.Write("{\"runtime\":\"" + rr.url.path + "\"}"));
        };
        sync::MutexLock lock(mu_);
        activated_ = config;
        runtime_ = handler;
        return handler;
      };
      return handler_->ServeNativeSetupState(w, r, activate);
    }
    handler_->ServeHTTP(w, r);
  }

  std::shared_ptr<installation::NativeInstallationContinuation> handler_;
  std::unique_ptr<httpx::Server> server_;
  std::jthread thread_;
  std::string origin_;
  bool continuation_ = true;
  std::optional<errs::Error> activation_error_;
  sync::Mutex mu_;
  httpx::Handler runtime_ KV_GUARDED_BY(mu_);
  std::optional<startup::Config> activated_ KV_GUARDED_BY(mu_);
};

// The code of a problem answer ("" when the body holds none).
inline std::string NativeInstallCode(const std::string& body) {
  const std::string marker = "\"code\":\"";
  const auto at = body.find(marker);
  if (at == std::string::npos) return "";
  const auto end = body.find('"', at + marker.size());
  return body.substr(at + marker.size(), end - at - marker.size());
}

}  // namespace kalvento::app::apptest
