#include <string>

#include "internal/config/config.h"
#include "internal/platform/format/format.h"

namespace kalvento::config {
namespace {

// The DSN with its password masked: user information becomes "user:****"
// ("****" without a user name), a "password" query parameter "****". A DSN
// that is no URL (the key=value form) is hidden as a whole.
std::string RedactDSN(std::string_view dsn) {
  if (dsn.empty()) return "<unset>";
  auto parsed = urlx::Parse(dsn);
  if (!parsed || parsed->scheme.empty()) return "<redacted>";
  urlx::URL u = std::move(*parsed);
  if (u.user) {
    urlx::Userinfo masked;
    if (u.user->username.empty()) {
      masked.username = "****";
    } else {
      masked.username = u.user->username;
      masked.password = "****";
      masked.has_password = true;
    }
    u.user = std::move(masked);
  }
  urlx::Values query = u.Query();
  if (query.Has("password")) {
    query.Set("password", "****");
    u.raw_query = query.Encode();
  }
  return u.String();
}

}  // namespace

std::string Environment::String() const { return value_ == 1 ? "production" : "development"; }

std::string Deployment::String() const { return value_ == 1 ? "desktop" : "server"; }

std::string Driver::String() const { return value_ == 0 ? "postgres" : "unsupported"; }

std::string LogLevelText(std::int64_t level) {
  if (level >= kLogError) return "ERROR";
  if (level >= kLogWarn) return "WARN";
  if (level >= kLogInfo) return "INFO";
  return "DEBUG";
}

std::string DatabaseConfig::String() const {
  return format::Sprintf("%s(%s, maxOpen=%d)", driver.String(), RedactDSN(dsn), max_open_conns);
}

std::string DatabaseConfig::GoString() const { return "config.DatabaseConfig{" + String() + "}"; }

std::string Config::String() const {
  // The origin is written without any password it might carry.
  const std::string origin = public_origin ? public_origin->Redacted() : "<unset>";
  return format::Sprintf(
      "env=%s listen=%s origin=%s sync=%s dataDir=%s db=%s masterKey=%s idleTimeout=%s "
      "logLevel=%s%s",
      env.String(), listen_addr, origin, sync_base_url, data_dir, database.String(),
      master_key_ephemeral ? "EPHEMERAL (data will not survive a restart)" : "configured",
      format::DurationString(session_idle_timeout), LogLevelText(log_level),
      demo ? " demo=DEMONSTRATION" : "");
}

std::string Config::GoString() const { return "config.Config{" + String() + "}"; }

}  // namespace kalvento::config
