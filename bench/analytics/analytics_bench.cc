// What a 90-day report costs above the store: reading the 90 stored day
// rollups through Rollups (read, open, decode, check) and merging them with
// MergeDayRollups, against bare Documents.Get reads of the same 90
// documents from the same store. Both sides run alternately in one loop, so
// the ratio printed as a counter compares like with like in one run.
//
//   KALVENTO_TEST_DATABASE_URL=postgres://... analytics_bench
//
// Works in a schema of its own, dropped at the end. Without the variable it
// reports that it skips and exits successfully.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_store.h"
#include "bench/scratch_main.h"
#include "internal/domain/analytics/rollup.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/pg/pg.h"
#include "internal/repository/analytics/rollups.h"
#include "internal/store/sealing/store_cipher.h"

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library
namespace an = domain::analytics;
using Clock = std::chrono::steady_clock;

const tenant::ID kTenant = tenant::MustParse("bench");
constexpr int kDays = 90;

struct Env {
  std::shared_ptr<store::postgres::Store> store;
  std::shared_ptr<repository::analytics::Rollups> rollups;
  std::vector<an::DayKey> days;
};

// A day of a busy pharmacy: a dozen product lines.
an::DayRollup DayOf(const an::DayKey& day) {
  an::DayRollup r{.day = day,
                  .totals = {.orders = 40,
                             .grams = 410.5,
                             .revenue = 4321.25,
                             .fulfilled_orders = 30,
                             .shipping_orders = 25,
                             .shipping_revenue = 2500.5,
                             .shipping_grams = 250.25,
                             .avg_price_per_gram = 10.53,
                             .avg_order_value = 108.03,
                             .items = 60,
                             .items_without_figures = 2}};
  for (int i = 0; i < 12; ++i) {
    r.totals.products.push_back(an::ProductLine{.name = "Sorte " + std::to_string(i),
                                                .slug = "sorte-" + std::to_string(i),
                                                .thc = "22%",
                                                .cbd = "<1%",
                                                .grams = 30.0 + i,
                                                .revenue = 300.5 + i,
                                                .items = 5,
                                                .orders = 4,
                                                .avg_order_value = 75.13,
                                                .avg_order_grams = 7.5});
  }
  return r;
}

void Merge(benchmark::State& state, Env* env) {
  const ctx::Context ctx = ctx::Background();
  const store::Collection collection = *store::ParseCollection("day-rollups");
  Clock::duration through{}, bare{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::vector<an::DayRollup> read;
    read.reserve(kDays);
    for (const an::DayKey& day : env->days) {
      auto got = env->rollups->DayRollupOf(ctx, kTenant, day);
      if (!got || !got->first) {
        state.SkipWithError(got ? "a rollup is missing" : got.error().Message().c_str());
        return;
      }
      read.push_back(std::move(got->second));
    }
    const an::Totals totals = an::MergeDayRollups(read);
    benchmark::DoNotOptimize(totals);
    const auto t1 = Clock::now();
    for (const an::DayKey& day : env->days) {
      auto got = env->store->Documents().Get(ctx, kTenant, collection,
                                             repository::analytics::RollupID(day));
      if (!got) {
        state.SkipWithError(got.error().Message().c_str());
        return;
      }
      benchmark::DoNotOptimize(got->payload);
    }
    const auto t2 = Clock::now();
    through += t1 - t0;
    bare += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double through_us = std::chrono::duration<double, std::micro>(through).count() / n;
  const double bare_us = std::chrono::duration<double, std::micro>(bare).count() / n;
  state.counters["rollups_merge_us"] = through_us;
  state.counters["bare_reads_us"] = bare_us;
  state.counters["ratio"] = through_us / bare_us;
}

bool Setup(Env& env, const std::string& url, const std::string& schema) {
  const ctx::Context ctx = ctx::Background();
  auto config = bench::CreateScratchSchema(url, schema);
  if (!config) return false;
  auto made = store::sealing::NewStoreCipher(std::string(32, 'b'));
  if (!made) return false;
  env.store = bench::NewBareStore(*config, std::shared_ptr<const store::Cipher>(std::move(*made)));
  if (!env.store) return false;
  if (auto migrated = env.store->Migrate(ctx); !migrated) {
    std::fprintf(stderr, "analytics_bench: migrate: %s\n", migrated.error().Message().c_str());
    return false;
  }
  env.rollups = std::make_shared<repository::analytics::Rollups>(env.store);
  const an::DayKey first = *an::ParseDayKey("2025-01-01");
  for (int i = 0; i < kDays; ++i) {
    env.days.push_back(first.AddDays(i));
    if (auto saved = env.rollups->SaveDayRollup(ctx, kTenant, DayOf(env.days.back())); !saved) {
      std::fprintf(stderr, "analytics_bench: save: %s\n", saved.error().Message().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return kalvento::bench::RunOnScratchSchema<Env>(
      argc, argv, "analytics_bench", Setup,
      [](Env& env) {
        benchmark::RegisterBenchmark("Rollups.Merge90/against-bare-reads", Merge, &env)
            ->UseRealTime();
      },
      [](Env& env) {
        env.rollups.reset();
        if (env.store) errs::Discard(env.store->Close());
      });
}
