#include <algorithm>
#include <optional>
#include <string>

#include "internal/kernel/config/config.h"
#include "internal/platform/format/format.h"

namespace kalvento::config {
namespace {

// The query of a database URL as the database client reads it: pairs split
// at "&", each "key=value" with %XX escapes decoded (a "+" stays a "+").
// Nothing when any pair is not of that form: such a query is never printed,
// as any part of it might be a password.
std::optional<urlx::Values> ReadDSNQuery(std::string_view query) {
  urlx::Values values;
  if (query.empty()) return values;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    errs::Result<std::string> key = urlx::PathUnescape(pair.substr(0, eq));
    errs::Result<std::string> value = urlx::PathUnescape(pair.substr(eq + 1));
    if (!key || !value || key->empty()) return std::nullopt;
    values.Add(*key, *value);
    if (end == query.size()) return values;
    start = end + 1;
  }
}

// The DSN with its password masked: user information becomes "user:****"
// ("****" without a user name), a "password" or "sslpassword" query
// parameter "****" and the query is written anew in sorted order; a query
// that cannot be read pair by pair is left out, and so is a fragment (the
// database client reads none). Anything but a connection URL as the database
// client reads one ("postgres://" or "postgresql://" and an authority) is
// hidden as a whole: where its user information ends cannot be told.
std::string RedactDSN(std::string_view dsn) {
  if (dsn.empty()) return "<unset>";
  if (!dsn.starts_with("postgres://") && !dsn.starts_with("postgresql://")) return "<redacted>";
  auto parsed = urlx::Parse(dsn);
  if (!parsed || !parsed->opaque.empty()) return "<redacted>";
  urlx::URL u = std::move(*parsed);
  u.fragment.clear();
  u.raw_fragment.clear();
  if (u.user) {
    urlx::Userinfo masked;
    if (u.user->username.empty()) {
      masked.username = "****";
    } else {
      masked.username = u.user->username;
      masked.password = ossl::SecretBytes("****");
      masked.has_password = true;
    }
    u.user = std::move(masked);
  }
  std::optional<urlx::Values> query = ReadDSNQuery(u.raw_query);
  if (!query) {
    u.raw_query.clear();
    u.force_query = false;
  } else {
    for (const char* secret : {"password", "sslpassword"}) {
      if (query->Has(secret)) query->Set(secret, "****");
    }
    u.raw_query = query->Encode();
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

std::string DatabaseConfig::DebugString() const {
  return "config.DatabaseConfig{" + String() + "}";
}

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

std::string Config::DebugString() const { return "config.Config{" + String() + "}"; }

}  // namespace kalvento::config
