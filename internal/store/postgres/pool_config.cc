#include "internal/store/postgres/pool_config.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/store/postgres/store.h"

namespace kalvento::store::postgres::internal {

namespace {

using namespace std::chrono_literals;

// A path that can never exist (nothing lives below a device file): libpq
// finds no password file or client certificate there, and says nothing.
constexpr const char* kNoFile = "/dev/null/kalvento-isolated";
// Sent instead of an empty password, which libpq would otherwise take from
// PGPASSWORD; a server that asks for a password refuses it like none.
constexpr const char* kNoPassword = "kalvento-isolated-no-password";
constexpr const char* kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

bool IsIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

pg::PoolOptions DefaultPoolOptions() {
  pg::PoolOptions options;
  options.max_conns = 10;
  options.max_conn_lifetime = 1h;
  options.max_conn_idle_time = 30min;
  return options;
}

}  // namespace

errs::Result<PoolConfig> NeutralPoolConfig() {
  // An empty value counts as unset for libpq, which then consults the
  // environment; so every keyword that has an environment variable or a
  // file behind it gets a value of its own. A service named by PGSERVICE
  // fills every keyword left unset, so those that shape a TCP session are
  // set too: Linux's own keep-alive defaults, the system's user timeout and
  // no replication. Not set: service (libpq 15 takes no service file
  // keyword), fallback_application_name (application_name is always set),
  // sslpassword (there is no key file to unlock) and requirepeer
  // (Unix-domain sockets only; hostaddr always makes the connection TCP).
  pg::ConnConfig c;
  c.Set("host", "127.0.0.1");
  c.Set("hostaddr", "127.0.0.1");
  c.Set("port", "5432");
  c.Set("dbname", "kalvento-isolated");
  c.Set("user", "kalvento-isolated");
  c.Set("password", kNoPassword);
  c.Set("passfile", kNoFile);
  c.Set("application_name", "kalvento");
  c.Set("connect_timeout", "1");
  c.Set("sslmode", "disable");
  c.Set("sslcompression", "0");
  c.Set("sslkey", kNoFile);
  c.Set("sslcert", kNoFile);
  c.Set("sslrootcert", kSystemRoots);
  c.Set("sslcrl", kNoFile);
  c.Set("sslcrldir", kNoFile);
  c.Set("sslsni", "0");
  c.Set("ssl_min_protocol_version", "TLSv1.2");
  c.Set("ssl_max_protocol_version", "TLSv1.3");
  c.Set("gssencmode", "disable");
  c.Set("krbsrvname", "postgres");
  c.Set("gsslib", "gssapi");
  c.Set("target_session_attrs", "any");
  c.Set("channel_binding", "prefer");
  c.Set("keepalives", "1");
  c.Set("keepalives_idle", "300");
  c.Set("keepalives_interval", "75");
  c.Set("keepalives_count", "9");
  c.Set("tcp_user_timeout", "0");
  c.Set("replication", "0");
  return PoolConfig{.conn = std::move(c), .pool = DefaultPoolOptions(), .resolve_host = {}};
}

errs::Result<PoolConfig> ParsePoolConfig(std::string_view dsn, bool sealed) {
  if (!sealed) {
    KV_ASSIGN_OR_RETURN(pg::ConnConfig conn, pg::ConnConfig::Parse(dsn));
    return PoolConfig{.conn = std::move(conn), .pool = DefaultPoolOptions(), .resolve_host = {}};
  }
  KV_ASSIGN_OR_RETURN(pgdsn::ConnectionSettings fields, pgdsn::Parse(dsn));
  KV_ASSIGN_OR_RETURN(PoolConfig config, NeutralPoolConfig());
  pg::ConnConfig& c = config.conn;
  c.Set("host", fields.host);
  if (IsIPLiteral(fields.host)) {
    c.Set("hostaddr", fields.host);
  } else {
    config.resolve_host = fields.host;
  }
  c.Set("port", std::to_string(fields.port));
  c.Set("dbname", fields.database);
  c.Set("user", fields.user);
  c.Set("password",
        fields.password.empty() ? std::string(kNoPassword) : std::string(fields.password.view()));
  c.Set("connect_timeout", std::to_string(fields.connect_timeout.count()));
  if (fields.ssl_mode == "verify-full") {
    c.Set("sslmode", "verify-full");
    c.Set("sslsni", "1");
  } else {
    c.Set("sslmode", "disable");
  }
  return config;
}

errs::Result<void> ResolveHost(PoolConfig& config) {
  if (config.resolve_host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(config.resolve_host.c_str(), nullptr, &hints, &found); rc != 0) {
    return errs::Fail(
        errs::Errorf("postgres: look up host %q: %s", config.resolve_host, gai_strerror(rc)));
  }
  std::vector<std::string> addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = nullptr;
    if (a->ai_family == AF_INET) {
      where = &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
    } else if (a->ai_family == AF_INET6) {
      where = &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
    }
    if (where == nullptr || inet_ntop(a->ai_family, where, text, sizeof text) == nullptr) continue;
    bool seen = false;
    for (const auto& have : addresses) seen = seen || have == text;
    if (!seen) addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  if (addresses.empty()) {
    return errs::Fail(errs::Errorf("postgres: look up host %q: no address", config.resolve_host));
  }
  // One host entry per address: libpq tries them in order, connecting to
  // the address and verifying the certificate against the name.
  std::string hosts, hostaddrs;
  for (const auto& address : addresses) {
    if (!hosts.empty()) {
      hosts += ',';
      hostaddrs += ',';
    }
    hosts += config.resolve_host;
    hostaddrs += address;
  }
  config.conn.Set("host", hosts);
  config.conn.Set("hostaddr", hostaddrs);
  config.resolve_host.clear();
  return {};
}

bool RefusedLogin(const errs::Error& err) {
  return pg::HasSQLState(err, "28P01") || pg::HasSQLState(err, "28000");
}

errs::Error ClassifyCatalogueError(const errs::Error& err) {
  if (RefusedLogin(err)) {
    return errs::Errorf("%w: %v", kErrAuthenticationFailed, err);
  }
  return err;
}

}  // namespace kalvento::store::postgres::internal

namespace kalvento::store::postgres {

bool IsAuthenticationFailure(const errs::Error& err) {
  return errs::Is(err, kErrAuthenticationFailed) || internal::RefusedLogin(err);
}

}  // namespace kalvento::store::postgres
