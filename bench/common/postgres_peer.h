#pragma once

// The test cluster's PostgreSQL server as the peer of a benchmark: its
// postmaster, the processes it runs and so every backend it starts later
// (they inherit the postmaster's mask) pinned to the peer's cores while the
// benchmark runs, and given their old mask back at the end. Only a server on
// this machine whose processes this one may see and pin can be pinned; the
// place text says which case held.

#include <sys/types.h>

#include <string>

#include "bench/common/compare.h"

namespace kalvento::bench {

// The postmaster of the server url names, 0 when it does not run on this
// machine or is not visible here.
pid_t PostmasterOf(const std::string& url);

class PinnedPostgres {
 public:
  PinnedPostgres(const std::string& url, const Cores& cores);
  ~PinnedPostgres();
  PinnedPostgres(const PinnedPostgres&) = delete;
  PinnedPostgres& operator=(const PinnedPostgres&) = delete;

  // "PostgreSQL (postmaster 123 and its backends) on cpus 3-5", or why not.
  const std::string& place() const { return place_; }

 private:
  pid_t postmaster_ = 0;
  Cores before_;  // the postmaster's mask before
  std::string place_;
};

}  // namespace kalvento::bench
