#include "bench/common/compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvento::bench {
namespace {

TEST(CoresTest, ListsReadAndPrintBack) {
  struct Case {
    std::string text;
    std::optional<Cores> want;
    std::string printed;
  };
  const Case cases[] = {
      {"0-2,5", Cores{0, 1, 2, 5}, "0-2,5"},
      {"3", Cores{3}, "3"},
      {"4,0-1,1", Cores{0, 1, 4}, "0-1,4"},
      {"", std::nullopt, ""},
      {"2-1", std::nullopt, ""},
      {"a", std::nullopt, ""},
      {"1,", std::nullopt, ""},
      {"-3", std::nullopt, ""},
      {"99999", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCores(c.text), c.want) << c.text;
    if (c.want) {
      EXPECT_EQ(FormatCores(*c.want), c.printed) << c.text;
    }
  }
}

TEST(CoresTest, SplitStaysWithinTheAllowedCores) {
  const Cores allowed = AllowedCores();
  ASSERT_FALSE(allowed.empty());
  const CoreSplit split = SplitCores();
  for (const Cores* part : {&split.client, &split.peer}) {
    for (int c : *part) EXPECT_NE(std::find(allowed.begin(), allowed.end(), c), allowed.end());
  }
  EXPECT_EQ(split.client.size() + split.peer.size(), allowed.size());
  if (allowed.size() >= 2) {
    EXPECT_FALSE(split.peer.empty());
  }
}

TEST(MedianTest, OddEvenAndEmpty) {
  EXPECT_EQ(Median({}), 0);
  EXPECT_EQ(Median({3, 1, 2}), 2);
  EXPECT_EQ(Median({4, 1, 3, 2}), 2.5);
}

// Sides that report fixed figures in turn and log the order they ran in.
struct Script {
  std::vector<double> ours, peer;
  std::string order;
  std::size_t next_ours = 0, next_peer = 0;
  Side Make(bool is_ours) {
    return Side{.name = is_ours ? "a" : "b", .measure = [this, is_ours]() -> Side::Measured {
                  order += is_ours ? 'A' : 'B';
                  std::vector<double>& from = is_ours ? ours : peer;
                  std::size_t& i = is_ours ? next_ours : next_peer;
                  return {.value = from[i++ % from.size()], .error = ""};
                }};
  }
};

Options OnePairARepetition(int repetitions, int warmup_pairs) {
  Options o;
  o.program = "compare_test";
  o.name = "case";
  o.rate_unit = "ops";
  o.repetitions = repetitions;
  o.min_pairs = 1;
  o.seconds = 1e-9;
  o.warmup_pairs = warmup_pairs;
  o.warmup_seconds = 1e-9;
  return o;
}

TEST(CompareTest, PairsAlternateAndWarmUpIsNotCounted) {
  Script s;
  // The warm-up pair reports a wild figure that must not count.
  s.ours = {100, 2, 2, 3, 2, 2};
  s.peer = {1, 1, 1, 1, 1, 2};
  const Figures f = Compare(OnePairARepetition(5, 1), s.Make(true), s.Make(false));
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(s.order, "ABBAABBAABBA");
  EXPECT_EQ(f.pairs, 5);
  EXPECT_EQ(f.operations, 5);
  // Ratios 2, 2, 3, 2, 1.
  EXPECT_EQ(f.ratio_median, 2);
  EXPECT_EQ(f.ratio_min, 1);
  EXPECT_EQ(f.ratio_max, 3);
  EXPECT_EQ(f.ours_median, 2);
  EXPECT_EQ(f.peer_median, 1);
}

TEST(CompareTest, AtLeastFiveRepetitions) {
  Script s;
  s.ours = {1};
  s.peer = {1};
  const Figures f = Compare(OnePairARepetition(2, 0), s.Make(true), s.Make(false));
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.pairs, 5);
}

TEST(CompareTest, AFailingSideStopsWithItsError) {
  Side ours{.name = "ours", .op = [] { return std::string(); }};
  Side peer{.name = "peer", .op = [] { return std::string("the peer is gone"); }};
  const Figures f = Compare(OnePairARepetition(5, 1), ours, peer);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.error, "peer: the peer is gone");
}

TEST(CompareTest, TimedSidesGiveSecondsPerOperation) {
  Options o = OnePairARepetition(5, 2);
  o.rate_unit.clear();
  o.seconds = 0.002;
  int calls = 0;
  Side ours{.name = "ours", .op = [&calls] {
              ++calls;
              return std::string();
            }};
  Side peer{.name = "peer", .op = [] { return std::string(); }};
  o.peer_in_process = true;
  const CoreSplit before = SplitCores();
  const Figures f = Compare(o, ours, peer);
  ASSERT_TRUE(f.ok) << f.error;
  // Pinning this thread for the sides leaves the next comparison's cores as they were.
  EXPECT_EQ(SplitCores().client, before.client);
  EXPECT_EQ(SplitCores().peer, before.peer);
  EXPECT_GT(f.ours_median, 0);
  EXPECT_LT(f.ours_median, 1e-3);
  EXPECT_GE(f.pairs, 5);
  // Warm-up calls are made but not counted.
  EXPECT_GT(calls, f.operations);
}

TEST(LimitTest, TheSideThatUsedItsCores) {
  // One second of blocks; two client cores, two of the peer's.
  struct Case {
    std::string name;
    double client, calling_thread, server_threads, peer_processes, busiest;
    // Ticks of cores 0-3 busy of 100 each, all processes counted.
    std::vector<long long> busy;
    std::string want;
  };
  const Case cases[] = {
      {"clients flat out", 1.8, 0.1, 1.0, 0.2, 0.6, {95, 95, 70, 70}, "client"},
      {"the calling thread flat out", 0.95, 0.95, 0.1, 0.3, 0.3, {90, 20, 30, 20}, "client"},
      {"server threads busy", 1.0, 0.0, 1.5, 0.3, 0.8, {60, 60, 95, 95}, "server"},
      {"one backend flat out", 0.3, 0.3, 0.0, 0.95, 0.95, {30, 0, 95, 0}, "server"},
      {"both busy: the busier", 1.8, 0.0, 1.9, 0.0, 0.95, {95, 95, 99, 99}, "server"},
      {"others' load", 0.5, 0.2, 0.5, 0.0, 0.3, {95, 95, 95, 95}, "contended"},
      {"round trips", 0.4, 0.4, 0.2, 0.2, 0.2, {40, 10, 30, 10}, "waits"},
  };
  const CoreSplit split{.client = {0, 1}, .peer = {2, 3}};
  for (const Case& c : cases) {
    Occupancy o;
    o.wall = 1;
    o.client = c.client;
    o.calling_thread = c.calling_thread;
    o.server_threads = c.server_threads;
    o.peer_processes = c.peer_processes;
    o.peer_by_thread = {{7, c.busiest}, {8, c.busiest / 2}};
    o.cores = CoreTicks{.busy = c.busy, .total = {100, 100, 100, 100}};
    EXPECT_EQ(o.Limit(split), c.want) << c.name << ": " << o.Describe(split);
  }
  EXPECT_EQ(Occupancy{}.Limit(split), "unknown");
}

TEST(LimitTest, ByCoresAlone) {
  const CoreSplit split{.client = {0, 1}, .peer = {2, 3}};
  const std::pair<std::vector<long long>, std::string> cases[] = {{{90, 90, 50, 50}, "client"},
                                                                  {{50, 50, 90, 90}, "server"},
                                                                  {{90, 90, 95, 95}, "server"},
                                                                  {{50, 50, 50, 50}, "waits"}};
  for (const auto& [busy, want] : cases) {
    Occupancy o;
    o.wall = 1;
    o.cores = CoreTicks{.busy = busy, .total = {100, 100, 100, 100}};
    EXPECT_EQ(o.LimitByCores(split), want) << o.Describe(split);
  }
}

TEST(LimitTest, TheSystemIsSampled) {
  const CoreTicks now = SampleCores();
  for (int c : AllowedCores()) {
    ASSERT_LT(static_cast<std::size_t>(c), now.total.size());
    EXPECT_GE(now.total[static_cast<std::size_t>(c)], now.busy[static_cast<std::size_t>(c)]);
  }
  EXPECT_DOUBLE_EQ(BusyShare(CoreTicks{.busy = {10, 30}, .total = {20, 40}}, {0, 1}), 40.0 / 60);
}

TEST(CompareTest, CountedBlocksCarryTheirCoresAndP99) {
  Script s;
  s.ours = {1, 2, 3, 4, 5};
  s.peer = {1};
  Options timed = OnePairARepetition(5, 1);
  timed.rate_unit.clear();
  const Figures f = Compare(timed, s.Make(true), s.Make(false));
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.ours_p99, 5);
  // A rate's blocks know no latencies.
  Script rates;
  rates.ours = {1, 2, 3, 4, 5};
  rates.peer = {1};
  EXPECT_EQ(Compare(OnePairARepetition(5, 1), rates.Make(true), rates.Make(false)).ours_p99, 0);
  EXPECT_GT(f.ours_cores.wall, 0);
  EXPECT_GT(f.peer_cores.wall, 0);
  EXPECT_NE(f.ours_limit, "unknown");
}

}  // namespace
}  // namespace kalvento::bench
