// What the change feed costs a write: Documents.Put of one 2 KiB document
// through the application's layering (the write latch over the observer over
// the PostgreSQL store) against the bare PostgreSQL store, on the same row.
// The observer reads the stored document first, compares the two payloads as
// JSON and announces the topics, so the payload alternates between two
// contents and every write announces. A collection without topics shows the
// layers' cost alone. Both sides run alternately in one loop, so the ratio
// printed as a counter compares like with like in one run.
//
//   KALVENTO_TEST_DATABASE_URL=postgres://... changefeed_bench
//
// Works in a schema of its own, dropped at the end. Without the variable it
// reports that it skips and exits successfully.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bare_store.h"
#include "bench/scratch_main.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/pg/pg.h"
#include "internal/store/blob/guarded.h"
#include "internal/store/blob/latch.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"
#include "internal/store/sealing/store_cipher.h"

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library
using Clock = std::chrono::steady_clock;

const tenant::ID kTenant = tenant::MustParse("bench");

struct Env {
  std::shared_ptr<store::postgres::Store> bare;
  // The latch over the observer over a PostgreSQL store of its own.
  std::shared_ptr<store::Store> layered;
  std::shared_ptr<store::changefeed::Tracker> tracker;
  // Two 2 KiB JSON documents that differ in content.
  std::string payloads[2];
};

struct Case {
  Env* env;
  store::Collection collection;
  std::string id;
};

void Put(benchmark::State& state, Case c) {
  const ctx::Context ctx = ctx::Background();
  Clock::duration layered{}, bare{};
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& payload = c.env->payloads[i++ % 2];
    const store::PutRequest request{
        .id = c.id, .payload = payload, .indexes = {}, .expected_version = store::kAnyVersion};
    const auto t0 = Clock::now();
    auto through = c.env->layered->Documents().Put(ctx, kTenant, c.collection, request);
    const auto t1 = Clock::now();
    auto direct = c.env->bare->Documents().Put(ctx, kTenant, c.collection, request);
    const auto t2 = Clock::now();
    if (!through || !direct) {
      state.SkipWithError((through ? direct : through).error().Message().c_str());
      break;
    }
    layered += t1 - t0;
    bare += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double layered_us = std::chrono::duration<double, std::micro>(layered).count() / n;
  const double bare_us = std::chrono::duration<double, std::micro>(bare).count() / n;
  state.counters["observed_us"] = layered_us;
  state.counters["bare_us"] = bare_us;
  state.counters["ratio"] = layered_us / bare_us;
}

std::string Payload(char fill) {
  std::string out = R"({"label":"Bench","room":"office","position":0,"notes":")";
  out.append(2048 - out.size() - 2, fill);
  out += "\"}";
  return out;
}

bool Setup(Env& env, const std::string& url, const std::string& schema) {
  const ctx::Context ctx = ctx::Background();
  auto config = bench::CreateScratchSchema(url, schema);
  if (!config) return false;
  auto made = store::sealing::NewStoreCipher(std::string(32, 'b'));
  if (!made) return false;
  std::shared_ptr<const store::Cipher> cipher(std::move(*made));
  auto bare = bench::NewBareStore(*config, cipher);
  auto inner = bench::NewBareStore(*config, cipher);
  if (!bare || !inner) return false;
  env.bare = bare;
  if (auto migrated = env.bare->Migrate(ctx); !migrated) {
    std::fprintf(stderr, "changefeed_bench: migrate: %s\n", migrated.error().Message().c_str());
    return false;
  }
  env.tracker = store::changefeed::New();
  env.layered =
      store::blob::Guard(store::changefeed::Observe(inner, env.tracker), store::blob::NewLatch());
  env.payloads[0] = Payload('a');
  env.payloads[1] = Payload('b');
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return kalvento::bench::RunOnScratchSchema<Env>(
      argc, argv, "changefeed_bench", Setup,
      [](Env& env) {
        benchmark::RegisterBenchmark(
            "Documents.Put/announced", Put,
            Case{&env, *store::ParseCollection("stations"), "station:bench"})
            ->UseRealTime();
        benchmark::RegisterBenchmark("Documents.Put/no-topics", Put,
                                     Case{&env, *store::ParseCollection("feature-leases"), "bench"})
            ->UseRealTime();
      },
      [](Env& env) {
        if (env.layered) errs::Discard(env.layered->Close());
        if (env.bare) errs::Discard(env.bare->Close());
      });
}
