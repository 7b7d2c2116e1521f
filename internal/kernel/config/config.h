#pragma once

// The process configuration: one record read from a Lookup (the process
// environment, an env file under it, or the runtime's overlay) at start-up.
// Loading collects every problem and reports them together; a caller gets
// either a complete record or the report, never a partial record. Secrets in
// the record (master key, device token, database password) never appear in
// its text forms.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::config {

// Development (0) or production (1).
class Environment {
 public:
  constexpr Environment() = default;
  constexpr explicit Environment(std::int64_t value) : value_(value) {}
  constexpr std::int64_t value() const { return value_; }
  // "production" for 1, "development" for every other value.
  std::string String() const;
  constexpr bool IsProduction() const { return value_ == 1; }
  friend constexpr bool operator==(Environment, Environment) = default;

 private:
  std::int64_t value_ = 0;
};
inline constexpr Environment kDevelopment{0};
inline constexpr Environment kProduction{1};

// Server (0) or desktop (1) installation role.
class Deployment {
 public:
  constexpr Deployment() = default;
  constexpr explicit Deployment(std::int64_t value) : value_(value) {}
  constexpr std::int64_t value() const { return value_; }
  // "desktop" for 1, "server" for every other value.
  std::string String() const;
  constexpr bool IsDesktop() const { return value_ == 1; }
  friend constexpr bool operator==(Deployment, Deployment) = default;

 private:
  std::int64_t value_ = 0;
};
inline constexpr Deployment kServer{0};
inline constexpr Deployment kDesktop{1};

// The database driver; PostgreSQL (0) is the only one.
class Driver {
 public:
  constexpr Driver() = default;
  constexpr explicit Driver(std::int64_t value) : value_(value) {}
  constexpr std::int64_t value() const { return value_; }
  // "postgres" for 0, "unsupported" for every other value.
  std::string String() const;
  friend constexpr bool operator==(Driver, Driver) = default;

 private:
  std::int64_t value_ = 0;
};
inline constexpr Driver kPostgres{0};

// Log levels as the process log counts them.
inline constexpr std::int64_t kLogDebug = -4;
inline constexpr std::int64_t kLogInfo = 0;
inline constexpr std::int64_t kLogWarn = 4;
inline constexpr std::int64_t kLogError = 8;
// "DEBUG", "INFO", "WARN", "ERROR" (the nearest named level at or below).
std::string LogLevelText(std::int64_t level);

// The session idle timeout when none is configured, and the longest one that
// needs no acknowledgement.
inline constexpr std::chrono::nanoseconds kDefaultSessionIdleTimeout = std::chrono::minutes(15);

struct DatabaseConfig {
  Driver driver = kPostgres;
  std::string dsn;          // carries the database password
  bool sealed_dsn = false;  // set by the runtime profile, never by the loader
  std::int64_t max_open_conns = 10;
  std::string app_role;  // empty when not set

  // "postgres(<redacted DSN>, maxOpen=10)"; the password never shows.
  std::string String() const;
  // The debugging form: "config.DatabaseConfig{" String() "}".
  std::string DebugString() const;
};

struct ShopConfig {
  bool disabled = false;
  std::string mode;
  std::string base_url;
  std::string catalog_path;
  std::string api_key_file;
  std::string api_version;  // never filled by the loader
};

struct TelemedicineConfig {
  std::string provider;
  std::string host;
  std::string email;
  std::string password_file;
  std::string dashboard_dry_run;
};

struct ReleaseConfig {
  bool qes_disabled = false;
  bool card_reader_verified = false;
  std::string agent_url;
  // KALVENTO_RELEASE_AGENT_TOKEN_FILE: a file holding the token the signature
  // agent expects (surrounding blanks dropped); blank: no token.
  std::string agent_token_file;
  std::string card_station;
  std::string card_station_reader;
  std::string card_station_dry_run;
  // KALVENTO_RELEASE_ACCOUNTS_FILE: the pharmacists who may approve a
  // release when the account service does not decide it, as a JSON array of
  // {"userId", "username", "displayName", "role", "pharmacyId",
  // "passwordHash" (argon2id, in the form the argon2 tool prints), "active"};
  // no other member is accepted, and the file must be private to its owner
  // (mode 600). Blank: approvals go to the account service.
  std::string accounts_file;
  // PEM bundle of the authorities that issue the pharmacists' cards; without
  // it no card signature verifies.
  std::string qes_trust_file;
};

struct PrintingConfig {
  std::string mode;
};

struct ScaleConfig {
  std::string mode;
  std::string port;
  std::int64_t baud = 0;
  std::string address;
  std::string dialect;
};

// The integration settings as read; their words are interpreted where the
// integrations are opened.
struct Integrations {
  std::string pharmacy;
  ShopConfig shop;
  TelemedicineConfig telemedicine;
  std::string carrier;
  bool carrier_dry_run = false;
  ReleaseConfig release;
  PrintingConfig printing;
  ScaleConfig scale;

  // A copy in which an empty scale mode, printing mode, card station and
  // carrier become "simulated"; filled values stay.
  Integrations WithDemoDevices() const;
};

struct Config {
  Environment env = kDevelopment;
  std::string account_base_url;  // empty when not configured
  std::string sync_base_url;     // without a trailing "/"
  Deployment deployment = kServer;
  std::string listen_addr;  // "host:port"
  bool allow_non_loopback = false;
  ossl::SecretBytes device_token;  // guards the device routes on a network bind
  std::optional<urlx::URL> public_origin;
  bool trust_proxy = false;
  std::string data_dir;
  std::string config_dir;
  std::string log_dir;
  DatabaseConfig database;
  ossl::SecretBytes master_key;  // 32 bytes
  bool master_key_ephemeral = false;
  std::chrono::nanoseconds session_idle_timeout = kDefaultSessionIdleTimeout;
  Integrations integrations;
  bool demo = false;
  bool showcase_mode = false;
  std::int64_t log_level = kLogInfo;

  // The key file the master key came from; empty when it did not come from a
  // file that passed the privacy check.
  const std::string& MasterKeyFile() const { return master_key_file_; }
  // Whether that file was readable by its group at load time.
  bool MasterKeyReadableByGroup() const { return master_key_readable_by_group_; }

  // "env=… listen=… origin=… sync=… dataDir=… db=… masterKey=… idleTimeout=…
  // logLevel=…" and " demo=DEMONSTRATION" in demonstration mode. The account
  // origin, device token, key, other directories and integrations are never
  // printed.
  std::string String() const;
  // The debugging form: "config.Config{" String() "}".
  std::string DebugString() const;

 private:
  friend struct Loader;
  std::string master_key_file_;
  bool master_key_readable_by_group_ = false;
};

// Loads everything; the master key from KALVENTO_MASTER_KEY or
// KALVENTO_MASTER_KEY_FILE (a fresh key in development when neither is set).
errs::Result<Config> Load(const Lookup& lookup);

// Loads everything, but the master key is the given key from the operating
// system's key store; the key variables are not read. The bytes are copied.
errs::Result<Config> LoadWithProtectedKey(const Lookup& lookup, std::string_view key);

// A lookup over the assignments of an env file in which the environment
// wins (a blank environment variable too); without an environment lookup it
// answers from the file alone. Fails with the file's parse error.
errs::Result<Lookup> FromBytesThenEnvironment(std::string_view file_bytes, Lookup environment);

// The built-in sync origin of an environment.
std::string DefaultSyncBaseURL(Environment env);

// The variable through which the operator asks for the showroom.
inline constexpr std::string_view kShowcaseVariable = "KALVENTO_SHOWCASE_MODE";

// The switch words of KALVENTO_TRUST_PROXY, KALVENTO_DEMO and
// KALVENTO_SHOWCASE_MODE: on for "1" or "true" (trimmed, any case); off
// otherwise and for an absent lookup.
bool TrustProxy(const Lookup& lookup);
bool DemoRequested(const Lookup& lookup);
bool ShowcaseRequested(const Lookup& lookup);

// The variables of crash reporting, read where reporting starts.
inline constexpr std::string_view kErrorReportingEnabledVar = "KALVENTO_ERROR_REPORTING_ENABLED";
inline constexpr std::string_view kErrorReportingEnvironmentVar =
    "KALVENTO_ERROR_REPORTING_ENVIRONMENT";
// Whether crash reports are sent: when the variable is not empty, exactly
// when it is "true" (case matters); otherwise the build's default.
bool ErrorReportingEnabled(const Lookup& lookup, bool build_default);
// The environment name of crash reports: the variable when not empty, else
// the given name, else "production".
std::string ErrorReportingEnvironment(const Lookup& lookup, std::string_view given);

}  // namespace kalvento::config
