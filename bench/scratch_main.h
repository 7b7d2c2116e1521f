#pragma once

// The frame of a benchmark program over a scratch schema of the test
// database: skipped without one; this process pinned to the client's cores
// and the test cluster's server to the peer's; set up, register and run;
// close the environment, drop the schema and give the server its cores back
// however the set-up went. `client_share` is how many cores the client takes
// (SplitCores; 0: half).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/common/compare.h"
#include "bench/common/postgres_peer.h"
#include "bench/scratch_schema.h"

namespace kalvento::bench {

template <class Env>
int RunOnScratchSchema(
    int argc, char** argv, const char* program,
    const std::function<bool(Env&, const std::string& url, const std::string& schema)>& setup,
    const std::function<void(Env&, const Options& base)>& register_benchmarks,
    const std::function<void(Env&)>& close, int client_share = 0) {
  benchmark::Initialize(&argc, argv);
  const char* url = std::getenv("KALVENTO_TEST_DATABASE_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "%s: KALVENTO_TEST_DATABASE_URL is not set; skipping\n", program);
    return 0;
  }
  Options base;
  base.program = program;
  base.cores = SplitCores(client_share);
  // Before the pools start their threads, which inherit the mask.
  if (std::string e = PinThread(base.cores.client); !e.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, e.c_str());
  }
  const PinnedPostgres server(url, base.cores.peer);
  base.peer_place = server.place();
  base.peer_root = PostmasterOf(url);
  const std::string schema = ScratchSchemaName("bench_");
  int status = 0;
  {
    Env env;
    if (setup(env, url, schema)) {
      register_benchmarks(env, base);
      benchmark::RunSpecifiedBenchmarks();
    } else {
      std::fprintf(stderr, "%s: setting up the bench schema failed\n", program);
      status = 1;
    }
    close(env);
  }
  DropSchema(url, schema);
  benchmark::Shutdown();
  return status;
}

}  // namespace kalvento::bench
