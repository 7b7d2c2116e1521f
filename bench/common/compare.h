#pragma once

// The frame every comparison benchmark shares: our code (side A) against a
// named peer (side B), run as interleaved pairs (A B, B A, A B, ...) so that
// a slow moment of the machine hits both sides alike. Every pair gives a
// ratio A/B; a repetition's ratio is the median of its pairs' ratios, and
// the headline is the median over at least five repetitions with their
// minimum and maximum as the spread. Printed beside it: each side's median
// figure, the number of pairs and operations, the load average at start and
// end, and the cores each side ran on. Warm-up pairs run first and are not
// counted.
//
// Settings from the environment (a benchmark may override them):
//   KALVENTO_BENCH_REPETITIONS   repetitions, at least 5 (default 7)
//   KALVENTO_BENCH_SECONDS       seconds of pairs per repetition (default 0.5)
//   KALVENTO_BENCH_CLIENT_CPUS   cores of the client (our process), e.g. "0-2"
//   KALVENTO_BENCH_PEER_CPUS     cores of the peer, e.g. "3-5"
//   KALVENTO_BENCH_TABLE         a file each headline is appended to as one
//                                tab-separated line (scripts/bench reads it)
// The cores default to a split of those this process may use (taskset):
// the first half for the client, the rest for the peer.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvento::bench {

using Cores = std::vector<int>;

// The cores this process may run on.
Cores AllowedCores();

// "0-2,5" to {0, 1, 2, 5}; nothing for malformed text or an empty list.
std::optional<Cores> ParseCores(std::string_view list);

// {0, 1, 2, 5} to "0-2,5".
std::string FormatCores(const Cores& cores);

struct CoreSplit {
  Cores client;
  Cores peer;  // empty when only one core is allowed: the peer shares the client's
};

// The client's and the peer's cores: from the environment when set there
// (each within the allowed cores), else the allowed cores split in two.
// `client_share` is how many cores the client takes (0: half).
CoreSplit SplitCores(int client_share = 0);

// Pins the calling thread (threads it starts later inherit the mask);
// answers an error text, empty on success.
std::string PinThread(const Cores& cores);

// The parent of a process (0 when it cannot be read), and the processes
// whose parent `root` is.
pid_t ParentOf(pid_t pid);
std::vector<pid_t> ChildrenOf(pid_t root);

// Pins every thread of `root` and of its direct children. Answers an error
// text, empty on success.
std::string PinTree(pid_t root, const Cores& cores);

// The one-minute load average.
double LoadAverage();

// Processor time (user and system) this process has used, in seconds.
double OwnCpuSeconds();
// Processor time the processes have used, in seconds (from /proc, in clock
// ticks); a process that ended counts nothing.
double CpuSecondsOf(const std::vector<pid_t>& processes);

// One side of a comparison. Either `op` (one operation, timed by the frame;
// it may run many times in a block) or `measure` (one block that measures
// itself, e.g. a load run answering requests per second).
struct Side {
  std::string name = {};
  // Untimed, before and after every block: a fresh target, a server start.
  std::function<std::string()> prepare = {};
  std::function<std::string()> finish = {};
  // Answers an error text, empty on success.
  std::function<std::string()> op = {};
  struct Measured {
    double value = 0;
    std::string error = {};
  };
  std::function<Measured()> measure = {};
};

struct Options {
  std::string program;  // for the table: "store_bench"
  std::string name;     // the case: "Documents.Get/plain"
  // For `measure` sides: what the value is ("req/s"); higher is better.
  // Empty for timed sides, where the value is seconds per operation.
  std::string rate_unit;
  int repetitions = 0;        // 0: from the environment (at least 5)
  double seconds = 0;         // per repetition; 0: from the environment
  int min_pairs = 2;          // per repetition
  int batch = 0;              // operations per timed block; 0: sized from the warm-up
  int warmup_pairs = 2;       // at least, before the figures
  double warmup_seconds = 0;  // 0: half a repetition
  // Where the peer's work runs: in this process (its blocks switch this
  // thread to the peer's cores) or in another process pinned by the caller,
  // described by `peer_place` ("PostgreSQL (postmaster 123 and backends) on
  // cpus 3-5", "not pinned: ...").
  bool peer_in_process = false;
  std::string peer_place;
  CoreSplit cores;  // empty client: SplitCores()
};

struct Figures {
  bool ok = false;
  std::string error;
  double ratio_median = 0, ratio_min = 0, ratio_max = 0;
  double ours_median = 0, peer_median = 0;  // seconds per operation, or the rate
  long pairs = 0;                           // counted, without warm-up
  long operations = 0;                      // per side
  double load_start = 0, load_end = 0;
};

// Runs the comparison, prints its figures to stdout and appends the
// headline to the table file when one is named.
Figures Compare(const Options& options, const Side& ours, const Side& peer);

// The median of the values (0 for none).
double Median(std::vector<double> values);

}  // namespace kalvento::bench
