// What a 90-day report costs above the store: reading the 90 stored day
// rollups through Rollups (read, open, decode, check) and merging them with
// MergeDayRollups, against bare Documents.Get reads of the same 90
// documents from the same store. The two sides run as interleaved pairs
// (bench/common/compare.h): the headline is the median ratio with its
// spread; this process runs on the client's cores and the test cluster's
// server on others.
//
//   KALVENTO_TEST_DATABASE_URL=postgres://... analytics_bench
//
// Works in a schema of its own, dropped at the end. Without the variable it
// reports that it skips and exits successfully.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bare_store.h"
#include "bench/common/gbench.h"
#include "bench/scratch_main.h"
#include "internal/domain/analytics/rollup.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/pg/pg.h"
#include "internal/repository/analytics/rollups.h"
#include "internal/store/sealing/store_cipher.h"

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library
namespace an = domain::analytics;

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

std::pair<bench::Side, bench::Side> MergeSides(Env* env) {
  bench::Side ours{.name = "rollups", .op = [env]() -> std::string {
                     std::vector<an::DayRollup> read;
                     read.reserve(kDays);
                     for (const an::DayKey& day : env->days) {
                       auto got = env->rollups->DayRollupOf(ctx::Background(), kTenant, day);
                       if (!got) return got.error().Message();
                       if (!got->first) return "a rollup is missing";
                       read.push_back(std::move(got->second));
                     }
                     const an::Totals totals = an::MergeDayRollups(read);
                     benchmark::DoNotOptimize(totals);
                     return "";
                   }};
  bench::Side peer{.name = "bare_reads", .op = [env]() -> std::string {
                     const store::Collection collection = *store::ParseCollection("day-rollups");
                     for (const an::DayKey& day : env->days) {
                       auto got =
                           env->store->Documents().Get(ctx::Background(), kTenant, collection,
                                                       repository::analytics::RollupID(day));
                       if (!got) return got.error().Message();
                       benchmark::DoNotOptimize(got->payload);
                     }
                     return "";
                   }};
  return {std::move(ours), std::move(peer)};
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
  env.rollups = std::make_shared<repository::analytics::Rollups>(*env.store);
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
      [](Env& env, const bench::Options& base) {
        bench::Options o = base;
        o.name = "Rollups.Merge90/against-bare-reads";
        auto [ours, peer] = MergeSides(&env);
        bench::RegisterComparison(std::move(o), std::move(ours), std::move(peer));
      },
      [](Env& env) {
        env.rollups.reset();
        if (env.store) errs::Discard(env.store->Close());
      });
}
