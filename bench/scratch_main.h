#pragma once

// The frame of a benchmark program over a scratch schema of the test
// database: skipped without one; set up, register and run; close the
// environment and drop the schema however the set-up went.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/scratch_schema.h"

namespace kalvento::bench {

template <class Env>
int RunOnScratchSchema(
    int argc, char** argv, const char* program,
    const std::function<bool(Env&, const std::string& url, const std::string& schema)>& setup,
    const std::function<void(Env&)>& register_benchmarks, const std::function<void(Env&)>& close) {
  benchmark::Initialize(&argc, argv);
  const char* url = std::getenv("KALVENTO_TEST_DATABASE_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "%s: KALVENTO_TEST_DATABASE_URL is not set; skipping\n", program);
    return 0;
  }
  const std::string schema = ScratchSchemaName("bench_");
  int status = 0;
  {
    Env env;
    if (setup(env, url, schema)) {
      register_benchmarks(env);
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
