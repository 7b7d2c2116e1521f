#pragma once

// A comparison as a Google Benchmark case, so that --benchmark_filter and
// the library's table keep working: one iteration, whose time is our side's
// median per operation and whose counters carry the ratio and its spread.
// The frame's own lines (see compare.h) are printed above the table's row.
// Debian builds the library without NDEBUG (build type "None"), hence its
// "Library was built as DEBUG" warning; the frame reads the clock itself
// around each block, so the library's own checks stay outside the figures.

#include <benchmark/benchmark.h>

#include <utility>

#include "bench/common/compare.h"

namespace kalvento::bench {

inline benchmark::internal::Benchmark* RegisterComparison(Options options, Side ours, Side peer) {
  const std::string name = options.name;
  return benchmark::RegisterBenchmark(
             name.c_str(),
             [options = std::move(options), ours = std::move(ours),
              peer = std::move(peer)](benchmark::State& state) {
               for (auto _ : state) {
                 const Figures f = Compare(options, ours, peer);
                 if (!f.ok) {
                   state.SkipWithError(f.error.c_str());
                   break;
                 }
                 state.SetIterationTime(options.rate_unit.empty() ? f.ours_median : 1);
                 state.counters["ratio"] = f.ratio_median;
                 state.counters["ratio_min"] = f.ratio_min;
                 state.counters["ratio_max"] = f.ratio_max;
                 const double scale = options.rate_unit.empty() ? 1e6 : 1;
                 state.counters[ours.name + (options.rate_unit.empty() ? "_us" : "")] =
                     f.ours_median * scale;
                 state.counters[peer.name + (options.rate_unit.empty() ? "_us" : "")] =
                     f.peer_median * scale;
                 state.counters["pairs"] = static_cast<double>(f.pairs);
                 state.counters["load_end"] = f.load_end;
               }
             })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace kalvento::bench
