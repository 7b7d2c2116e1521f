#include <optional>
#include <string>
#include <utility>

#include "internal/kernel/config/config.h"
#include "internal/kernel/config/paths.h"
#include "internal/kernel/config/reading.h"
#include "internal/kernel/config/steps.h"
#include "internal/platform/clock/duration_parse.h"
#include "internal/platform/format/format.h"

namespace kalvento::config {
namespace {

constexpr std::string_view kSimulated = "simulated";
// The third spelling of the PostgreSQL driver: the client library in use.
constexpr std::string_view kClientDriverName = "libpq";

Environment LoadEnvironment(const Lookup& lookup, Problems& problems) {
  const std::string word = Lower(Value(lookup, "KALVENTO_ENV", "development"));
  if (word == "dev" || word == "development") return kDevelopment;
  if (word == "prod" || word == "production") return kProduction;
  problems.Add("KALVENTO_ENV",
               format::Sprintf("unknown environment %q (want development or production)", word));
  return kDevelopment;
}

Deployment LoadDeployment(const Lookup& lookup, Problems& problems) {
  const auto raw = Get(lookup, "KALVENTO_DEPLOYMENT");
  if (!raw || Trim(*raw).empty()) return kServer;
  const std::string word = Trim(*raw);
  if (word == "server") return kServer;
  if (word == "desktop") return kDesktop;
  problems.Add("KALVENTO_DEPLOYMENT",
               format::Sprintf("unknown value %q; expected \"server\" or \"desktop\"", *raw));
  return kServer;
}

bool OriginPath(const urlx::URL& u) { return u.path.empty() || u.path == "/"; }

std::string WithoutTrailingSlash(std::string value) {
  if (value.ends_with('/')) value.pop_back();
  return value;
}

// The value as an absolute https URL; a problem for var and nothing
// otherwise.
std::optional<urlx::URL> ParseHTTPSURL(std::string_view var, const std::string& value,
                                       Problems& problems) {
  auto u = urlx::Parse(value);
  if (!u || u->host.empty()) {
    problems.Add(var, format::Sprintf("not an absolute URL: %q", value));
    return std::nullopt;
  }
  if (u->scheme != "https") {
    problems.Add(var, format::Sprintf("must be https, got %q", u->scheme));
    return std::nullopt;
  }
  return *std::move(u);
}

std::string LoadAccountBaseURL(const Lookup& lookup, Problems& problems) {
  constexpr std::string_view kVar = "KALVENTO_ACCOUNT_URL";
  if (!IsSet(lookup, kVar)) return "";
  std::string value = Value(lookup, kVar, "");
  const auto u = ParseHTTPSURL(kVar, value, problems);
  if (!u) return "";
  if (!OriginPath(*u)) {
    problems.Add(kVar, format::Sprintf("must be an origin without a path, got %q", value));
    return "";
  }
  return WithoutTrailingSlash(std::move(value));
}

std::string LoadSyncBaseURL(const Lookup& lookup, Environment env, Problems& problems) {
  constexpr std::string_view kVar = "KALVENTO_SYNC_URL";
  std::string value = Value(lookup, kVar, DefaultSyncBaseURL(env));
  const auto u = ParseHTTPSURL(kVar, value, problems);
  if (!u) return "";
  if (u->user) {
    problems.Add(kVar, "must not carry credentials");
    return "";
  }
  // Any "?" or "#" starts a query or fragment, even an empty one: neither
  // can appear in an origin's scheme, user information or host.
  if (!OriginPath(*u) || value.find_first_of("?#") != std::string::npos) {
    problems.Add(kVar, format::Sprintf(
                           "must be an origin without a path, query or fragment, got %q", value));
    return "";
  }
  return WithoutTrailingSlash(std::move(value));
}

std::string LoadListenAddr(const Lookup& lookup, Environment env, Deployment deployment,
                           Problems& problems) {
  constexpr std::string_view kVar = "KALVENTO_LISTEN_ADDRESS";
  const std::string fallback =
      env.IsProduction() && !deployment.IsDesktop() ? "0.0.0.0:8088" : "127.0.0.1:8088";
  const std::string value = Value(lookup, kVar, fallback);
  const auto split = SplitHostPort(value);
  if (!split) {
    problems.Add(kVar, format::Sprintf("not a host:port address: %q", value));
    return fallback;
  }
  // A port is decimal digits only: no sign, no blanks.
  const bool digits =
      !split->port.empty() && split->port.find_first_not_of("0123456789") == std::string::npos;
  const auto port = digits ? ParseInt64(split->port) : std::nullopt;
  if (!port || *port < 1 || *port > 65535) {
    problems.Add(kVar, format::Sprintf("port %q is not in 1..65535", split->port));
    return fallback;
  }
  if (!split->host.empty() && split->host != "localhost" && !ParseIP(split->host)) {
    problems.Add(kVar,
                 format::Sprintf("host %q is neither an IP address nor localhost", split->host));
    return fallback;
  }
  return value;
}

bool IsLoopbackOrigin(const urlx::URL& u) {
  const std::string host = u.Hostname();
  return host == "127.0.0.1" || host == "::1" || host == "localhost" || host.starts_with("127.");
}

std::optional<urlx::URL> LoadPublicOrigin(const Lookup& lookup, Environment env,
                                          Deployment deployment, std::string_view listen_addr,
                                          Problems& problems) {
  constexpr std::string_view kVar = "KALVENTO_PUBLIC_ORIGIN";
  const auto raw = Get(lookup, kVar);
  if (!raw || Trim(*raw).empty()) {
    if (env.IsProduction() && !deployment.IsDesktop()) {
      problems.Add(kVar,
                   "must be set in production; it decides cookie flags and the same-origin "
                   "check");
      return std::nullopt;
    }
    urlx::URL origin;
    origin.scheme = "http";
    origin.host = std::string(listen_addr);
    return origin;
  }
  auto u = urlx::Parse(Trim(*raw));
  if (!u || u->host.empty()) {
    problems.Add(kVar, format::Sprintf("not an absolute URL: %q", *raw));
    return std::nullopt;
  }
  if (u->scheme == "https") return *u;
  if (u->scheme == "http") {
    if (IsLoopbackOrigin(*u)) return *u;
    problems.Add(kVar, format::Sprintf("plain HTTP is only allowed for loopback, got %q", *raw));
    return std::nullopt;
  }
  problems.Add(kVar, format::Sprintf("scheme %q is neither http nor https", u->scheme));
  return std::nullopt;
}

std::int64_t LoadLogLevel(const Lookup& lookup, Problems& problems) {
  const std::string word = Lower(Value(lookup, "KALVENTO_LOG_LEVEL", "info"));
  if (word == "debug") return kLogDebug;
  if (word == "info") return kLogInfo;
  if (word == "warn" || word == "warning") return kLogWarn;
  if (word == "error") return kLogError;
  problems.Add("KALVENTO_LOG_LEVEL",
               format::Sprintf("unknown level %q (want debug, info, warn or error)", word));
  return kLogInfo;
}

// "postgres://user:password@host:port/database?sslmode=…" from the standard
// PostgreSQL variables; empty unless host, user and database are all set.
std::string PostgresDSNFromPGVars(const Lookup& lookup) {
  const std::string host = Value(lookup, "PGHOST", "");
  const std::string user = Value(lookup, "PGUSER", "");
  const std::string database = Value(lookup, "PGDATABASE", "");
  if (host.empty() || user.empty() || database.empty()) return "";
  urlx::URL u;
  u.scheme = "postgres";
  u.host = host;
  if (const std::string port = Value(lookup, "PGPORT", ""); !port.empty()) {
    u.host = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  }
  u.path = "/" + database;
  urlx::Userinfo info;
  info.username = user;
  if (IsSet(lookup, "PGPASSWORD")) {
    info.password = ossl::SecretBytes::Adopt(Value(lookup, "PGPASSWORD", ""));
    info.has_password = true;
  }
  u.user = std::move(info);
  if (IsSet(lookup, "PGSSLMODE")) {
    urlx::Values query;
    query.Set("sslmode", Value(lookup, "PGSSLMODE", ""));
    u.raw_query = query.Encode();
  }
  return u.String();
}

bool IsPostgresIdentifier(std::string_view text) {
  if (text.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(text.front())) return false;
  for (const char c : text.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '$') return false;
  }
  return true;
}

DatabaseConfig LoadDatabase(const Lookup& lookup, Problems& problems) {
  DatabaseConfig db;
  const std::string driver = Trim(Get(lookup, "KALVENTO_DB_DRIVER").value_or(""));
  const std::string word = Lower(driver);
  if (!(word.empty() || word == "postgres" || word == "postgresql" || word == kClientDriverName)) {
    problems.Add("KALVENTO_DB_DRIVER",
                 format::Sprintf("unsupported database driver %q (want postgres)", driver));
    return db;
  }

  db.dsn = Value(lookup, "KALVENTO_DB_DSN", "");
  if (db.dsn.empty()) db.dsn = PostgresDSNFromPGVars(lookup);
  if (db.dsn.empty() && Trim(Get(lookup, "KALVENTO_DEPLOYMENT").value_or("")) != "desktop") {
    problems.Add("KALVENTO_DB_DSN",
                 "required when KALVENTO_DB_DRIVER=postgres, unless the standard "
                 "PGHOST/PGUSER/PGDATABASE variables are set");
    return db;
  }

  if (const auto raw = Get(lookup, "KALVENTO_DB_MAX_OPEN_CONNS")) {
    const auto conns = ParseInt64(Trim(*raw));
    if (conns && *conns > 0) {
      db.max_open_conns = *conns;
    } else {
      problems.Add("KALVENTO_DB_MAX_OPEN_CONNS",
                   format::Sprintf("not a positive integer: %q", *raw));
    }
  }

  if (const auto raw = Get(lookup, "KALVENTO_DB_APP_ROLE")) {
    const std::string role = Trim(*raw);
    if (IsPostgresIdentifier(role)) {
      db.app_role = role;
    } else {
      problems.Add("KALVENTO_DB_APP_ROLE",
                   format::Sprintf("not a PostgreSQL identifier: %q", *raw));
    }
  }
  return db;
}

std::chrono::nanoseconds LoadSessionIdleTimeout(const Lookup& lookup, Problems& problems) {
  constexpr std::string_view kVar = "KALVENTO_SESSION_IDLE_TIMEOUT";
  constexpr std::string_view kAckVar = "KALVENTO_SESSION_IDLE_TIMEOUT_ABOVE_DEFAULT";
  if (!IsSet(lookup, kVar)) return kDefaultSessionIdleTimeout;
  const std::string text = Value(lookup, kVar, "");
  const auto parsed = clock::ParseDuration(text);
  if (!parsed) {
    problems.Add(kVar, format::Sprintf("not a duration such as %q or %q: %q", "15m", "90s", text));
    return kDefaultSessionIdleTimeout;
  }
  const std::chrono::nanoseconds timeout = *parsed;
  if (timeout <= std::chrono::nanoseconds::zero()) {
    problems.Add(kVar, format::Sprintf("must be positive: the idle logout cannot be switched "
                                       "off, got %q",
                                       text));
    return kDefaultSessionIdleTimeout;
  }
  if (timeout <= kDefaultSessionIdleTimeout) return timeout;
  const auto ack = Get(lookup, kAckVar);
  if (ack && Lower(Trim(*ack)) == "yes") return timeout;
  problems.Add(kVar,
               format::Sprintf("%v is longer than the %v idle logout limit; set %s=%s as well to "
                               "state that deliberately",
                               timeout, kDefaultSessionIdleTimeout, kAckVar, "yes"));
  return kDefaultSessionIdleTimeout;
}

Integrations LoadIntegrations(const Lookup& lookup, Problems& problems) {
  Integrations in;
  auto text = [&](std::string_view name) { return Value(lookup, name, ""); };
  auto flag = [&](std::string_view name) { return Boolean(lookup, name, false, problems); };
  in.pharmacy = text("KALVENTO_PHARMACY");
  in.shop.disabled = flag("KALVENTO_SHOP_DISABLED");
  in.shop.mode = text("KALVENTO_SHOP_MODE");
  in.shop.base_url = text("KALVENTO_SHOP_BASE_URL");
  in.shop.catalog_path = text("KALVENTO_SHOP_CATALOG_PATH");
  in.shop.api_key_file = text("KALVENTO_SHOP_API_KEY_FILE");
  in.telemedicine.provider = text("KALVENTO_TELEMEDICINE_PROVIDER");
  in.telemedicine.host = text("KALVENTO_TELEMEDICINE_HOST");
  in.telemedicine.email = text("KALVENTO_TELEMEDICINE_EMAIL");
  in.telemedicine.password_file = text("KALVENTO_TELEMEDICINE_PASSWORD_FILE");
  in.telemedicine.dashboard_dry_run = text("KALVENTO_INTERIM_DRY_RUN");
  in.carrier = text("KALVENTO_CARRIER");
  in.carrier_dry_run = flag("KALVENTO_CARRIER_DRY_RUN");
  in.release.qes_disabled = flag("KALVENTO_RELEASE_QES_DISABLED");
  in.release.card_reader_verified = flag("KALVENTO_RELEASE_CARD_READER_VERIFIED");
  in.release.agent_url = text("KALVENTO_RELEASE_AGENT_URL");
  in.release.agent_token_file = text("KALVENTO_RELEASE_AGENT_TOKEN_FILE");
  in.release.card_station = text("KALVENTO_QES_STATION");
  in.release.card_station_reader = text("KALVENTO_QES_STATION_READER");
  in.release.card_station_dry_run = text("SIGNATURE_AGENT_DRY_RUN");
  in.release.accounts_file = text("KALVENTO_RELEASE_ACCOUNTS_FILE");
  in.release.qes_trust_file = text("KALVENTO_RELEASE_QES_TRUST_FILE");
  in.printing.mode = text("KALVENTO_PRINTING_MODE");
  in.scale.mode = text("KALVENTO_SCALE_MODE");
  in.scale.port = text("KALVENTO_SCALE_PORT");
  in.scale.baud = Integer(lookup, "KALVENTO_SCALE_BAUD", 0, problems);
  in.scale.address = text("KALVENTO_SCALE_ADDRESS");
  in.scale.dialect = text("KALVENTO_SCALE_DIALECT");
  return in;
}

}  // namespace

// Fills the record, including the key file facts only a load may set.
struct Loader {
  static errs::Result<Config> Run(const Lookup& given, const std::string_view* protected_key) {
    const Lookup lookup = given ? given : MapLookup({});
    Problems problems;
    Config c;
    c.demo = DemoRequested(lookup);
    c.data_dir = Value(lookup, "KALVENTO_DATA_DIR", c.demo ? DemoDataDir(lookup) : DataDir(lookup));
    c.config_dir = Value(lookup, "KALVENTO_CONFIG_DIR", ConfigDir(lookup));
    c.log_dir = Value(lookup, "KALVENTO_LOG_DIR", LogDir(lookup));
    c.trust_proxy = TrustProxy(lookup);
    c.env = LoadEnvironment(lookup, problems);
    c.deployment = LoadDeployment(lookup, problems);
    c.account_base_url = LoadAccountBaseURL(lookup, problems);
    c.sync_base_url = LoadSyncBaseURL(lookup, c.env, problems);
    c.listen_addr = LoadListenAddr(lookup, c.env, c.deployment, problems);
    NetworkExposure exposure = LoadNetworkExposure(lookup, c.listen_addr, problems);
    c.allow_non_loopback = exposure.allow_non_loopback;
    c.device_token = ossl::SecretBytes::Adopt(std::move(exposure.device_token));
    c.public_origin = LoadPublicOrigin(lookup, c.env, c.deployment, c.listen_addr, problems);
    c.log_level = LoadLogLevel(lookup, problems);
    c.database = LoadDatabase(lookup, problems);
    if (protected_key != nullptr) {
      if (protected_key->size() == 32) {
        c.master_key = ossl::SecretBytes(*protected_key);
      } else {
        problems.Add("KALVENTO_KEY_PROVIDER",
                     "OS-protected encryption key is unavailable or invalid");
      }
    } else {
      MasterKeySource key = LoadMasterKey(lookup, c.env, problems);
      c.master_key = std::move(key.key);
      c.master_key_ephemeral = key.ephemeral;
      c.master_key_file_ = std::move(key.file);
      c.master_key_readable_by_group_ = key.group_readable;
    }
    c.session_idle_timeout = LoadSessionIdleTimeout(lookup, problems);
    c.integrations = LoadIntegrations(lookup, problems);
    if (c.demo) c.integrations = c.integrations.WithDemoDevices();
    c.showcase_mode = ShowcaseRequested(lookup);
    if (!problems.empty()) return errs::Fail(problems.Err());
    return c;
  }
};

errs::Result<Config> Load(const Lookup& lookup) { return Loader::Run(lookup, nullptr); }

errs::Result<Config> LoadWithProtectedKey(const Lookup& lookup, std::string_view key) {
  return Loader::Run(lookup, &key);
}

Integrations Integrations::WithDemoDevices() const {
  Integrations copy = *this;
  for (std::string* field :
       {&copy.scale.mode, &copy.printing.mode, &copy.release.card_station, &copy.carrier}) {
    if (field->empty()) *field = kSimulated;
  }
  return copy;
}

std::string DefaultSyncBaseURL(Environment env) {
  return env.IsProduction() ? "https://sync.kalvento.de" : "https://sync.staging.kalvento.de";
}

bool TrustProxy(const Lookup& lookup) { return SwitchWord(lookup, "KALVENTO_TRUST_PROXY"); }

bool DemoRequested(const Lookup& lookup) { return SwitchWord(lookup, "KALVENTO_DEMO"); }

bool ShowcaseRequested(const Lookup& lookup) { return SwitchWord(lookup, kShowcaseVariable); }

bool ErrorReportingEnabled(const Lookup& lookup, bool build_default) {
  const std::string value = Get(lookup, kErrorReportingEnabledVar).value_or("");
  if (value.empty()) return build_default;
  return value == "true";
}

std::string ErrorReportingEnvironment(const Lookup& lookup, std::string_view given) {
  std::string value = Get(lookup, kErrorReportingEnvironmentVar).value_or("");
  if (!value.empty()) return value;
  if (!given.empty()) return std::string(given);
  return "production";
}

}  // namespace kalvento::config
