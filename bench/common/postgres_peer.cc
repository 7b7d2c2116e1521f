#include "bench/common/postgres_peer.h"

#include <libpq-fe.h>
#include <sched.h>

#include <cstdlib>
#include <fstream>

namespace kalvento::bench {
namespace {

// The server process of this connection, 0 when it is not on this machine.
pid_t BackendOf(PGconn* conn) {
  const char* host = PQhost(conn);
  const std::string h = host != nullptr ? host : "";
  const bool local = h.empty() || h[0] == '/' || h == "localhost" || h == "127.0.0.1" || h == "::1";
  if (!local) return 0;
  PGresult* res = PQexec(conn, "SELECT pg_backend_pid()");
  pid_t pid = 0;
  if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) {
    pid = std::atoi(PQgetvalue(res, 0, 0));
  }
  PQclear(res);
  return pid;
}

Cores MaskOf(pid_t pid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  Cores out;
  if (::sched_getaffinity(pid, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) out.push_back(c);
  }
  return out;
}

}  // namespace

pid_t PostmasterOf(const std::string& url) {
  PGconn* conn = PQconnectdb(url.c_str());
  const pid_t backend = PQstatus(conn) == CONNECTION_OK ? BackendOf(conn) : 0;
  PQfinish(conn);
  const pid_t parent = backend > 0 ? ParentOf(backend) : 0;
  std::ifstream comm("/proc/" + std::to_string(parent) + "/comm");
  std::string name;
  std::getline(comm, name);
  return parent > 1 && name == "postgres" ? parent : 0;
}

PinnedPostgres::PinnedPostgres(const std::string& url, const Cores& cores) {
  if (cores.empty()) {
    place_ = "PostgreSQL not pinned: no cores left for it";
    return;
  }
  const pid_t parent = PostmasterOf(url);
  if (parent == 0) {
    place_ = "PostgreSQL not pinned: its server runs elsewhere or is not visible here";
    return;
  }
  before_ = MaskOf(parent);
  if (std::string e = PinTree(parent, cores); !e.empty()) {
    place_ = "PostgreSQL not pinned: " + e;
    if (!before_.empty()) PinTree(parent, before_);
    return;
  }
  postmaster_ = parent;
  place_ = "PostgreSQL (postmaster " + std::to_string(parent) + " and its backends) on cpus " +
           FormatCores(cores);
}

PinnedPostgres::~PinnedPostgres() {
  if (postmaster_ > 0 && !before_.empty()) PinTree(postmaster_, before_);
}

}  // namespace kalvento::bench
