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
// Around every counted block the frame samples where the processor time
// went and names, per side, which one was the limit: "client" when the
// client (this process, without the peer's threads in it) used at least
// 85 % of its cores or its calling thread ran flat out (90 % of the wall
// time), "server" when the peer (the threads of this process on the peer's
// cores, e.g. a served API, and the processes of `peer_root`'s tree, e.g.
// PostgreSQL's backends) used 85 % of its cores or one of its threads ran
// flat out; "contended" when neither did but their cores were 85 % busy
// with all processes counted (the machine's other load was the limit), and
// "waits" otherwise (the time went to round trips, hand-offs, wake-ups).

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

// Clock ticks each core has spent busy and in all, from /proc/stat, indexed
// by core number (empty when it cannot be read).
struct CoreTicks {
  std::vector<long long> busy, total;
};
CoreTicks SampleCores();

// How busy a set of cores was by the ticks they spent, each a share of 1
// (0 for no ticks).
double BusyShare(const CoreTicks& spent, const Cores& cores);

// Where the processor time of a side's counted blocks went, added up over
// them (seconds).
struct Occupancy {
  double wall = 0;
  double client = 0;          // this process, without the peer's threads in it
  double calling_thread = 0;  // the frame's own thread, where a timed side runs
  double server_threads = 0;  // this process's threads on the peer's cores
  double peer_processes = 0;  // the processes of the peer's tree
  // The most one thread of the peer's used, by thread id (added up over the
  // blocks).
  std::vector<std::pair<long, double>> peer_by_thread;
  CoreTicks cores;  // ticks of every core, all processes counted

  // Which side was the limit (see above).
  std::string Limit(const CoreSplit& split) const;
  // The same judged by the cores alone, every process on them counted:
  // "client", "server" (the side whose cores were at least 85 % busy, the
  // busier when both were) or "waits".
  std::string LimitByCores(const CoreSplit& split) const;
  // "client 9.1 of 10 cores (calling thread 12%), server 3.2 of 5 (its
  // threads here 2.9, its processes 0.3; busiest thread 71%); cores busy
  // with all processes: client 94%, server 95%".
  // With by_cores, only how busy the cores were.
  std::string Describe(const CoreSplit& split, bool by_cores = false) const;
};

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
  // A process whose own time and its direct children's count as the peer's
  // (PostgreSQL's postmaster); 0 for none.
  pid_t peer_root = 0;
  // For sides whose work runs in processes the frame does not see (each
  // block starts its own server and load generator): the limit is judged by
  // how busy each side's cores were, all processes counted (Occupancy::
  // LimitByCores).
  bool limit_by_cores = false;
  // What else the headline says about the case, printed and put into the
  // table: "listed 2170 rows, 1204331 bytes".
  std::string note;
};

struct Figures {
  bool ok = false;
  std::string error;
  double ratio_median = 0, ratio_min = 0, ratio_max = 0;
  double ours_median = 0, peer_median = 0;  // seconds per operation, or the rate
  // The 99th percentile of our side's block figures (per operation for a
  // timed side; a block that measures itself gives its own figure, e.g.
  // the p50 of its requests); 0 for rates, whose blocks know no latencies.
  double ours_p99 = 0;
  Occupancy ours_cores, peer_cores;  // through each side's counted blocks
  // Which side was the limit of each (Occupancy::Limit); "this process"
  // when the peer runs in this process too, its work on the peer's cores.
  std::string ours_limit, peer_limit;
  long pairs = 0;       // counted, without warm-up
  long operations = 0;  // per side
  double load_start = 0, load_end = 0;
};

// Runs the comparison, prints its figures to stdout and appends the
// headline to the table file when one is named.
Figures Compare(const Options& options, const Side& ours, const Side& peer);

// The median of the values (0 for none).
double Median(std::vector<double> values);

}  // namespace kalvento::bench
