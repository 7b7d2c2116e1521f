/*
 * Runs two sides of a benchmark in alternating pairs, turns the pairs into ratios and judges from
 * processor time which side held the figures back. Compare pins the thread, warms up, sizes the
 * blocks and then asks Runner for pairs until a repetition has both its count and its time. Runner
 * takes a sample on either side of a counted block and adds the difference to that side's
 * Occupancy, whose methods later name and describe the limit. The other helpers parse core lists,
 * set affinity and read /proc. Errors travel as strings, empty for success, and a failed block
 * ends the run.
 */
#include "bench/common/compare.h"

#include <dirent.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kalvento::bench {
namespace {

using Clock = std::chrono::steady_clock;

// A timed block runs at least this long, so that reading the clock costs
// nothing worth counting; short blocks keep the two sides close in time.
constexpr double kBlockSeconds = 200e-6;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The fallback also replaces zero, negative numbers and words, for which atoi gives 0: "-3" and
// "abc" yield the fallback, "12x" yields 12.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const int n = std::atoi(v);
  return n > 0 ? n : fallback;
}

double EnvDouble(const char* name, double fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const double d = std::atof(v);
  return d > 0 ? d : fallback;
}

// The cores named by the variable, kept only when all are allowed.
std::optional<Cores> EnvCores(const char* name, const Cores& allowed) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  auto cores = ParseCores(v);
  if (!cores) {
    std::fprintf(stderr, "bench: %s=%s is not a list of cores; ignored\n", name, v);
    return std::nullopt;
  }
  // One core outside the allowed set drops the whole list, so the caller keeps its own split
  // instead of running on a part of what was named.
  for (int c : *cores) {
    if (std::find(allowed.begin(), allowed.end(), c) == allowed.end()) {
      std::fprintf(stderr, "bench: %s names core %d, which this process may not use; ignored\n",
                   name, c);
      return std::nullopt;
    }
  }
  return cores;
}

// atoi turns "." and ".." into 0, which the positive test drops. An empty result means the folder
// could not be opened; PinTree reads that as a process that is not visible.
std::vector<pid_t> Tasks(pid_t pid) {
  std::vector<pid_t> out;
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    const pid_t tid = std::atoi(e->d_name);
    if (tid > 0) out.push_back(tid);
  }
  ::closedir(d);
  return out;
}

// Replaces the task's whole mask. A tid of 0 means the calling thread, which is how PinThread uses
// it.
std::string PinTask(pid_t tid, const Cores& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  if (::sched_setaffinity(tid, sizeof set, &set) != 0) {
    return "cannot pin task " + std::to_string(tid) + ": " + std::strerror(errno);
  }
  return "";
}

// "112.3 us" for seconds; the plain number for a rate.
std::string Figure(double value, const std::string& rate_unit) {
  char buf[64];
  if (!rate_unit.empty()) {
    std::snprintf(buf, sizeof buf, "%.0f %s", value, rate_unit.c_str());
  } else if (value < 1e-6) {
    // The ranges are chosen before rounding, so a value just under a bound keeps the smaller unit:
    // 999.96e-9 prints as "1000.0 ns".
    std::snprintf(buf, sizeof buf, "%.1f ns", value * 1e9);
  } else if (value < 1e-3) {
    std::snprintf(buf, sizeof buf, "%.1f us", value * 1e6);
  } else if (value < 1) {
    std::snprintf(buf, sizeof buf, "%.2f ms", value * 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f s", value);
  }
  return buf;
}

double ThreadCpuSeconds() {
  timespec t{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Whether the task may run on none but the cores given.
bool OnlyOn(pid_t tid, const Cores& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A mask that cannot be read answers false, so the thread's time stays with the client.
  if (::sched_getaffinity(tid, sizeof set, &set) != 0 || CPU_COUNT(&set) == 0) return false;
  int inside = 0;
  for (int c : cores) inside += CPU_ISSET(c, &set) ? 1 : 0;
  // Equal counts mean no allowed core lies outside the list. With cores {3, 4, 5}, a mask {3, 4}
  // gives 2 of 2 and passes, {2, 3} gives 1 of 2 and fails. A core listed twice would be counted
  // twice, so the list must hold no duplicates.
  return inside == CPU_COUNT(&set);
}

// The time a task (the folder of its /proc entry) has run, from its
// schedstat (nanoseconds); 0 when it is gone.
double RunSeconds(const std::string& folder) {
  std::ifstream stat(folder + "/schedstat");
  long long ns = 0;
  if (!(stat >> ns)) return 0;
  return static_cast<double>(ns) * 1e-9;
}

// The 99th percentile of the values (0 for none), the nearest rank.
double Percentile99(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The added 99 rounds the division up: 150 values give 14949 / 100 = 149, the entry at index
  // 148. With fewer than 100 values the result is simply the largest.
  const std::size_t rank = (values.size() * 99 + 99) / 100;
  return values[std::min(rank, values.size()) - 1];
}

// A side's cores count as busy from these shares on.
constexpr double kBusyShare = 0.85;
// Measured against wall time for a single thread. One thread running flat out on eight cores uses
// 12.5 % of them, so the share of all cores alone would not show it.
constexpr double kBusyCore = 0.90;

// Runs blocks of the two sides and keeps what they measured.
class Runner {
 public:
  // Keeps references only, so the options and both sides must outlive the runner.
  Runner(const Options& o, const Side& ours, const Side& peer) : o_(o), ours_(ours), peer_(peer) {}

  // One block of `batch` operations of a side: its figure, or nothing
  // after an error (kept in error()).
  std::optional<double> Block(bool is_ours, int batch) {
    const Side& side = is_ours ? ours_ : peer_;
    // Pinning comes before prepare, so a side's untimed work runs on its own cores too. It is
    // repeated for every block because the block before may have been the other side's. Without
    // peer cores both sides stay where the thread already is.
    if (o_.peer_in_process && !o_.cores.peer.empty()) {
      if (std::string e = PinThread(is_ours ? o_.cores.client : o_.cores.peer); !e.empty()) {
        return Fail(e);
      }
    }
    if (side.prepare) {
      if (std::string e = side.prepare(); !e.empty()) return Fail(side.name + ": " + e);
    }
    double value = 0;
    // Both samples lie outside the stretch timed for the figure, and prepare and finish lie
    // outside both samples. The cost of sampling therefore never enters an op's time, and set-up
    // work never enters the occupancy.
    const Sample before = counting_ ? Take() : Sample{};
    if (side.measure) {
      Side::Measured m = side.measure();
      if (!m.error.empty()) return Fail(side.name + ": " + m.error);
      value = m.value;
    } else {
      const auto t0 = Clock::now();
      for (int i = 0; i < batch; ++i) {
        if (std::string e = side.op(); !e.empty()) return Fail(side.name + ": " + e);
      }
      // The figure is the average over the block: 200 operations in 210 us give 1.05 us.
      // Percentiles taken from such figures are percentiles of block averages, not of single
      // operations.
      value = Seconds(Clock::now() - t0) / batch;
    }
    // A block that failed has returned by now, so its time is not added to the occupancy.
    if (counting_) Add(is_ours ? ours_cores_ : peer_cores_, before, Take());
    if (side.finish) {
      if (std::string e = side.finish(); !e.empty()) return Fail(side.name + ": " + e);
    }
    // Counting one side is enough, because both blocks of a pair get the same batch. A block that
    // measures itself counts as one operation.
    if (is_ours) ours_ops_ += side.measure ? 1 : batch;
    return value;
  }

  // A pair in the order its index gives (A B, then B A); its two figures.
  std::optional<std::pair<double, double>> Pair(long index, int batch) {
    std::optional<double> a, b;
    // Compare keeps one index running through warm-up and repetitions, so the order goes on
    // alternating across their borders. When the first side fails the second is not run, and the
    // pair yields nothing.
    if (index % 2 == 0) {
      a = Block(true, batch);
      if (a) b = Block(false, batch);
    } else {
      b = Block(false, batch);
      if (b) a = Block(true, batch);
    }
    if (!a || !b) return std::nullopt;
    return std::make_pair(*a, *b);
  }

  const std::string& error() const { return error_; }
  long ours_ops() const { return ours_ops_; }
  // From here on the blocks count: their operations and their cores' ticks.
  // The processor time is sampled only where there are two sides to tell
  // apart: an in-process peer's limit is this process either way, and its
  // short blocks would spend more time sampling than running.
  void StartCounting() {
    // The warm-up has already added to the operation count, so it is cleared. The occupancies need
    // no clearing, since nothing is added to them while counting_ is false.
    ours_ops_ = 0;
    counting_ = !o_.peer_in_process;
  }
  const Occupancy& ours_cores() const { return ours_cores_; }
  const Occupancy& peer_cores() const { return peer_cores_; }

 private:
  // Returning nullopt lets Block store the text and leave in one statement. The text is not
  // cleared again, and Compare stops its repetitions once it is set.
  std::nullopt_t Fail(std::string e) {
    error_ = std::move(e);
    return std::nullopt;
  }

  // Where the processor time stood at one moment.
  struct Task {
    // A thread id or a process id. Linux draws both from one number space, so Add can match
    // entries by id alone.
    long id = 0;
    double run = 0;     // seconds
    bool here = false;  // a thread of this process, else a process of the peer's tree
  };
  struct Sample {
    Clock::time_point at{};
    double process = 0, thread = 0;
    std::vector<Task> peer;
    CoreTicks cores;
  };

  Sample Take() {
    Sample s;
    s.cores = SampleCores();
    s.process = OwnCpuSeconds();
    s.thread = ThreadCpuSeconds();
    if (!o_.cores.peer.empty()) {
      // The thread that takes the sample is left out: it is the frame's own, and its time belongs
      // to the client even while it is pinned elsewhere.
      const pid_t self = ::gettid();
      for (pid_t tid : Tasks(::getpid())) {
        if (tid != self && OnlyOn(tid, o_.cores.peer)) {
          s.peer.push_back({tid, RunSeconds("/proc/self/task/" + std::to_string(tid)), true});
        }
      }
    }
    if (o_.peer_root > 0) {
      // The tree's processes are looked up again now and then: a scan of
      // /proc costs more than the samples between.
      if (tree_.empty() || Clock::now() - tree_at_ > std::chrono::milliseconds(250)) {
        tree_ = ChildrenOf(o_.peer_root);
        // ChildrenOf leaves out the root itself, so it is added here. This also means the list is
        // empty only before the first scan.
        tree_.push_back(o_.peer_root);
        tree_at_ = Clock::now();
      }
      for (pid_t pid : tree_)
        s.peer.push_back({pid, RunSeconds("/proc/" + std::to_string(pid)), false});
    }
    // The clock is read last in both samples. The wall time between them thus holds the block and
    // one sampling pass, much as the processor counters read earlier in each sample do.
    s.at = Clock::now();
    return s;
  }

  // A block's time, between two samples, into its side's figures.
  static void Add(Occupancy& o, const Sample& before, const Sample& after) {
    // The counters in a sample only grow, so every figure is a difference added to the sum over
    // earlier blocks.
    o.wall += Seconds(after.at - before.at);
    o.calling_thread += after.thread - before.thread;
    double here = 0;
    for (const Task& t : after.peer) {
      const auto was = std::find_if(before.peer.begin(), before.peer.end(),
                                    [&t](const Task& b) { return b.id == t.id; });
      // A task that started meanwhile counts from its start.
      const double spent = t.run - (was == before.peer.end() ? 0 : was->run);
      auto mine = std::find_if(o.peer_by_thread.begin(), o.peer_by_thread.end(),
                               [&t](const auto& m) { return m.first == t.id; });
      if (mine == o.peer_by_thread.end()) {
        // Entries stay from block to block, so a thread's time adds up under its id and Busiest
        // can compare it with the summed wall time.
        o.peer_by_thread.emplace_back(t.id, spent);
      } else {
        mine->second += spent;
      }
      (t.here ? here : o.peer_processes) += spent;
    }
    o.server_threads += here;
    // The process clock includes the peer's threads in this process, so their share is taken off:
    // 5 s for the process with 2 s in those threads leaves 3 s for the client.
    o.client += (after.process - before.process) - here;
    // Only cores present in both samples can be subtracted. If /proc/stat could not be read the
    // sample is empty, n is 0 and no ticks are added.
    const std::size_t n = std::min(before.cores.total.size(), after.cores.total.size());
    if (o.cores.total.size() < n) {
      o.cores.busy.resize(n);
      o.cores.total.resize(n);
    }
    for (std::size_t c = 0; c < n; ++c) {
      o.cores.busy[c] += after.cores.busy[c] - before.cores.busy[c];
      o.cores.total[c] += after.cores.total[c] - before.cores.total[c];
    }
  }

  const Options& o_;
  const Side& ours_;
  const Side& peer_;
  std::string error_;
  long ours_ops_ = 0;
  bool counting_ = false;
  Occupancy ours_cores_, peer_cores_;
  std::vector<pid_t> tree_;
  Clock::time_point tree_at_{};
};

// Adds one tab-separated row of 13 fields. Missing values are written as "-" so that the columns
// stay in place. Without the variable, or when the file cannot be opened, the comparison still
// counts as successful.
void AppendToTable(const Options& o, const Side& ours, const Side& peer, const Figures& f) {
  const char* path = std::getenv("KALVENTO_BENCH_TABLE");
  if (path == nullptr || *path == '\0') return;
  FILE* out = std::fopen(path, "a");
  if (out == nullptr) return;
  std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%.2f\t%.2f\t%s\t%s\t%s\n",
               o.program.c_str(), o.name.c_str(),
               o.rate_unit.empty() ? "time" : o.rate_unit.c_str(), ours.name.c_str(),
               peer.name.c_str(), f.ratio_median, f.ratio_min, f.ratio_max, f.load_start,
               f.load_end, o.rate_unit.empty() ? Figure(f.ours_p99, "").c_str() : "-",
               f.ours_limit.c_str(), o.note.empty() ? "-" : o.note.c_str());
  std::fclose(out);
}

}  // namespace

Cores AllowedCores() {
  // Read once, before the frame pins this thread to a part of them.
  static const Cores allowed = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    Cores out;
    // A failed call leaves the list empty, and that answer is kept as well. SplitCores then hands
    // out empty sets, for which PinThread does nothing.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &set)) out.push_back(c);
    }
    return out;
  }();
  return allowed;
}

std::optional<Cores> ParseCores(std::string_view list) {
  // The loop ends as soon as the rest is empty, so it would accept "1," without this test. An
  // empty item elsewhere, as in "1,,2", is refused by number().
  if (list.empty() || list.back() == ',') return std::nullopt;
  Cores out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const std::size_t dash = item.find('-');
    auto number = [](std::string_view s) -> int {
      // Four digits at most keep n from overflowing, and the bound below keeps every core within
      // what a cpu_set_t can hold.
      if (s.empty() || s.size() > 4) return -1;
      int n = 0;
      for (char c : s) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
      }
      return n < CPU_SETSIZE ? n : -1;
    };
    const int from = number(item.substr(0, dash));
    // A single number is a range of one. "4-2" fails because the end lies before the start, and
    // "1-2-3" because "2-3" is not a number; its -1 is caught by the same comparison.
    const int to = dash == std::string_view::npos ? from : number(item.substr(dash + 1));
    if (from < 0 || to < from) return std::nullopt;
    for (int c = from; c <= to; ++c) out.push_back(c);
  }
  if (out.empty()) return std::nullopt;
  // Lists may overlap or come unordered: "2,0-2" becomes {0, 1, 2}. FormatCores needs the order to
  // find runs, and OnlyOn needs each core once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Each turn writes one run, from i to the last neighbour j, and goes on behind it. {3, 4, 7} gives
// "3-4" and then ",7".
std::string FormatCores(const Cores& cores) {
  std::string out;
  for (std::size_t i = 0; i < cores.size();) {
    std::size_t j = i;
    while (j + 1 < cores.size() && cores[j + 1] == cores[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(cores[i]);
    if (j > i) out += '-' + std::to_string(cores[j]);
    i = j + 1;
  }
  return out;
}

CoreSplit SplitCores(int client_share) {
  const Cores allowed = AllowedCores();
  CoreSplit split;
  if (allowed.size() >= 2) {
    // The client leaves at least one core to the peer. Of five allowed cores, a share of 0 gives 2
    // and 3, and a share of 8 is cut to 4 and 1.
    const std::size_t n = client_share > 0 ? std::min<std::size_t>(client_share, allowed.size() - 1)
                                           : allowed.size() / 2;
    split.client.assign(allowed.begin(), allowed.begin() + static_cast<std::ptrdiff_t>(n));
    split.peer.assign(allowed.begin() + static_cast<std::ptrdiff_t>(n), allowed.end());
  } else {
    split.client = allowed;
  }
  // Each variable replaces its own half only; the other half is not worked out anew. The two sets
  // are disjoint only when the values chosen make them so.
  if (auto c = EnvCores("KALVENTO_BENCH_CLIENT_CPUS", allowed)) split.client = *c;
  if (auto p = EnvCores("KALVENTO_BENCH_PEER_CPUS", allowed)) split.peer = *p;
  return split;
}

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may hold spaces and parentheses of its own.
  const auto close = line.rfind(')');
  // Two characters after the parenthesis, past the space, comes the state and then the parent: "7
  // (a) b) S 1" leaves "S 1".
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// Finds direct children only, by reading the stat file of every process. One that ends during the
// scan has parent 0 and so does not match a real root.
std::vector<pid_t> ChildrenOf(pid_t root) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid > 0 && ParentOf(pid) == root) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

std::string PinThread(const Cores& cores) {
  if (cores.empty()) return "";
  return PinTask(0, cores);
}

std::string PinTree(pid_t root, const Cores& cores) {
  std::vector<pid_t> processes = ChildrenOf(root);
  // The root goes first, so a missing root is reported before any child is pinned. A child without
  // tasks has ended and is passed over.
  processes.insert(processes.begin(), root);
  for (pid_t pid : processes) {
    const std::vector<pid_t> tasks = Tasks(pid);
    if (tasks.empty() && pid == root) return "process " + std::to_string(root) + " is not visible";
    for (pid_t tid : tasks) {
      // A task that ended meanwhile needs no pinning.
      if (std::string e = PinTask(tid, cores); !e.empty() && errno != ESRCH) return e;
    }
  }
  return "";
}

double OwnCpuSeconds() {
  timespec t{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double CpuSecondsOf(const std::vector<pid_t>& processes) {
  static const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  double total = 0;
  for (pid_t pid : processes) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    // A process that has ended leaves the line empty, so it adds nothing to the total.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    // Fields 3 to 13 come before utime and stime.
    std::string skip;
    for (int field = 3; field <= 13; ++field) rest >> skip;
    double user = 0, system = 0;
    // At 100 ticks a second, 250 user and 50 system ticks add 3 s.
    if (rest >> user >> system) total += (user + system) * tick;
  }
  return total;
}

CoreTicks SampleCores() {
  CoreTicks out;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    // "cpuN user nice system idle iowait irq softirq steal ..."; the first
    // line, "cpu ", sums them all.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int core = -1;
    long long v[8] = {};
    fields >> core;
    for (long long& x : v) fields >> x;
    if (core < 0 || !fields) continue;
    // Waiting for I/O counts as idle, since the core could have run something else meanwhile.
    const long long idle = v[3] + v[4];
    const long long busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    // Lines are stored by core number, not by position. A number missing from the file leaves
    // zeros, which add nothing in BusyShare.
    if (static_cast<std::size_t>(core) >= out.busy.size()) {
      out.busy.resize(static_cast<std::size_t>(core) + 1);
      out.total.resize(static_cast<std::size_t>(core) + 1);
    }
    out.busy[static_cast<std::size_t>(core)] = busy;
    out.total[static_cast<std::size_t>(core)] = busy + idle;
  }
  return out;
}

// Ticks are summed before dividing: 90 of 100 on one core and 50 of 100 on another give 140 / 200,
// a share of 0.7. Cores without an entry are skipped.
double BusyShare(const CoreTicks& spent, const Cores& cores) {
  long long busy = 0, total = 0;
  for (int c : cores) {
    const auto at = static_cast<std::size_t>(c);
    if (at >= spent.total.size()) continue;
    busy += spent.busy[at];
    total += spent.total[at];
  }
  return total > 0 ? static_cast<double>(busy) / static_cast<double>(total) : 0;
}

namespace {

// Each side's capacity in cores: its own, or the client's when the peer has
// none of its own.
double CapacityOf(const Cores& cores, const Cores& fallback) {
  return static_cast<double>(cores.empty() ? fallback.size() : cores.size());
}

double Busiest(const Occupancy& o) {
  double most = 0;
  for (const auto& [id, seconds] : o.peer_by_thread) most = std::max(most, seconds);
  return o.wall > 0 ? most / o.wall : 0;
}

}  // namespace

std::string Occupancy::Limit(const CoreSplit& split) const {
  if (wall <= 0) return "unknown";
  // Processor time over the time the cores offered: 36 s used in 10 s of wall time on four cores
  // is 36 / 40 = 0.9, which counts as busy.
  const double client_share = client / (wall * CapacityOf(split.client, split.client));
  const double server_share =
      (server_threads + peer_processes) / (wall * CapacityOf(split.peer, split.client));
  const bool client_busy = client_share >= kBusyShare || calling_thread / wall >= kBusyCore;
  const bool server_busy = server_share >= kBusyShare || Busiest(*this) >= kBusyCore;
  // When both sides are busy the larger share of its own cores decides, and a tie goes to the
  // client.
  if (client_busy && server_busy) return client_share >= server_share ? "client" : "server";
  if (client_busy) return "client";
  if (server_busy) return "server";
  // Neither side's own time explains the limit at this point, so busy cores mean that other
  // processes were using them.
  if (BusyShare(cores, split.client) >= kBusyShare || BusyShare(cores, split.peer) >= kBusyShare) {
    return "contended";
  }
  return "waits";
}

std::string Occupancy::LimitByCores(const CoreSplit& split) const {
  if (wall <= 0) return "unknown";
  const double client_share = BusyShare(cores, split.client);
  const double server_share = BusyShare(cores, split.peer);
  // With the client at 0.90 and the server at 0.95 this test fails and the next one answers
  // "server"; equal busy shares answer "client".
  if (client_share >= kBusyShare && client_share >= server_share) return "client";
  if (server_share >= kBusyShare) return "server";
  return "waits";
}

std::string Occupancy::Describe(const CoreSplit& split, bool by_cores) const {
  if (wall <= 0) return "no time counted";
  char buf[400];
  if (by_cores) {
    std::snprintf(buf, sizeof buf, "cores busy with all processes: client %.0f%%, server %.0f%%",
                  BusyShare(cores, split.client) * 100, BusyShare(cores, split.peer) * 100);
    return buf;
  }
  std::snprintf(buf, sizeof buf,
                "client %.1f of %.0f cores (calling thread %.0f%%), server %.1f of %.0f (its "
                "threads here %.1f, its processes %.1f; busiest thread %.0f%%); cores busy with "
                "all processes: client %.0f%%, server %.0f%%",
                client / wall, CapacityOf(split.client, split.client), calling_thread / wall * 100,
                (server_threads + peer_processes) / wall, CapacityOf(split.peer, split.client),
                server_threads / wall, peer_processes / wall, Busiest(*this) * 100,
                BusyShare(cores, split.client) * 100, BusyShare(cores, split.peer) * 100);
  return buf;
}

double LoadAverage() {
  double load[1] = {0};
  // -1 marks a load that could not be read and is printed and tabled as such.
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const std::size_t mid = values.size() / 2;
  // A full sort is not needed: nth_element puts the upper middle in place with nothing larger
  // before it, so the lower middle is the maximum of the front part. {4, 1, 3, 2} gives 3 and 2,
  // so 2.5.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  const double lower =
      *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2;
}

Figures Compare(const Options& given, const Side& ours, const Side& peer) {
  Options o = given;
  // An empty client set replaces the whole split, including any peer cores the caller filled in.
  if (o.cores.client.empty()) o.cores = SplitCores();
  // Five is the floor whichever source the number comes from: a 3 from the options or the
  // environment becomes 5.
  const int repetitions =
      std::max(5, o.repetitions > 0 ? o.repetitions : EnvInt("KALVENTO_BENCH_REPETITIONS", 7));
  const double seconds = o.seconds > 0 ? o.seconds : EnvDouble("KALVENTO_BENCH_SECONDS", 0.5);
  const double warmup_seconds = o.warmup_seconds > 0 ? o.warmup_seconds : seconds / 2;
  Figures f;
  f.load_start = LoadAverage();
  if (std::string e = PinThread(o.cores.client); !e.empty()) {
    // The run does not return here. The set error keeps both loops below from starting, and the
    // common error path reports it.
    f.error = e;
  }
  Runner runner(o, ours, peer);
  long index = 0;

  // Warm-up, one operation per block; it also sizes the blocks.
  std::vector<double> warm_ours, warm_peer;
  // Goes on until both the pair count and the time are reached, so slow operations still get their
  // pairs and fast ones fill the time.
  for (const auto start = Clock::now();
       f.error.empty() && (static_cast<int>(warm_ours.size()) < o.warmup_pairs ||
                           Seconds(Clock::now() - start) < warmup_seconds);) {
    if (o.warmup_pairs == 0) break;
    auto pair = runner.Pair(index++, 1);
    if (!pair) break;
    warm_ours.push_back(pair->first);
    warm_peer.push_back(pair->second);
  }
  int batch = std::max(1, o.batch);
  // Blocks are enlarged only for plain timed operations. A side with a prepare step gets one
  // operation per block unless the caller sets a batch, so that operation meets the state just
  // prepared.
  const bool batched =
      o.batch == 0 && !ours.measure && !peer.measure && !ours.prepare && !peer.prepare;
  if (batched && !warm_ours.empty()) {
    const double op = std::min(Median(warm_ours), Median(warm_peer));
    // The faster side sets the size, so that the slower one's block is long enough too: at 3 us an
    // operation, 200 / 3 is rounded up to 67. The upper bound keeps the result within an int.
    if (op > 0) batch = static_cast<int>(std::clamp(std::ceil(kBlockSeconds / op), 1.0, 1e6));
  }
  const long warmup = index;

  // Must follow the warm-up and the sizing, or their operations would be counted with the figures.
  runner.StartCounting();
  std::vector<double> rep_ratios, all_ours, all_peer;
  for (int r = 0; r < repetitions && f.error.empty() && runner.error().empty(); ++r) {
    std::vector<double> ratios;
    const auto start = Clock::now();
    for (int n = 0; n < o.min_pairs || Seconds(Clock::now() - start) < seconds; ++n) {
      auto pair = runner.Pair(index++, batch);
      if (!pair) break;
      all_ours.push_back(pair->first);
      all_peer.push_back(pair->second);
      // A peer figure of zero gives no ratio, but both figures still enter the medians printed
      // beside it.
      if (pair->second > 0) ratios.push_back(pair->first / pair->second);
    }
    // Each repetition gives one value however many pairs it held, so a repetition with more pairs
    // weighs no more in the headline.
    if (!ratios.empty()) rep_ratios.push_back(Median(ratios));
  }
  if (f.error.empty()) f.error = runner.error();
  f.load_end = LoadAverage();
  // The thread goes back to the client's cores whichever side ran last.
  if (o.peer_in_process) PinThread(o.cores.client);
  f.pairs = index - warmup;
  f.operations = runner.ours_ops();
  f.ours_median = Median(all_ours);
  f.peer_median = Median(all_peer);
  if (o.rate_unit.empty()) f.ours_p99 = Percentile99(all_ours);
  f.ours_cores = runner.ours_cores();
  f.peer_cores = runner.peer_cores();
  const auto limit_of = [&o](const Occupancy& spent) -> std::string {
    // No samples are taken for an in-process peer, so its occupancy is empty and Limit would
    // answer "unknown".
    if (o.peer_in_process) return "this process";
    return o.limit_by_cores ? spent.LimitByCores(o.cores) : spent.Limit(o.cores);
  };
  f.ours_limit = limit_of(f.ours_cores);
  f.peer_limit = limit_of(f.peer_cores);
  // Every repetition must have given a ratio. As there are at least five, this also ensures that
  // the minimum and maximum below have a value to point to.
  if (f.error.empty() && static_cast<int>(rep_ratios.size()) < repetitions) {
    f.error = "fewer repetitions than asked gave a ratio";
  }
  if (!f.error.empty()) {
    // Flushes the figures of earlier cases first, so that the error appears after them when both
    // streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s %s: %s\n", o.program.c_str(), o.name.c_str(), f.error.c_str());
    return f;
  }
  f.ok = true;
  f.ratio_median = Median(rep_ratios);
  f.ratio_min = *std::min_element(rep_ratios.begin(), rep_ratios.end());
  f.ratio_max = *std::max_element(rep_ratios.begin(), rep_ratios.end());

  const std::string client = FormatCores(o.cores.client);
  std::string place;
  if (o.peer_in_process) {
    place = o.cores.peer.empty()
                ? ours.name + " and " + peer.name + " on cpus " + client +
                      " (one core allowed: the peer could not be given others)"
                : ours.name + " on cpus " + client + ", " + peer.name + " on cpus " +
                      FormatCores(o.cores.peer) + " (both in this process)";
  } else {
    place = "client on cpus " + client + "; " +
            (o.peer_place.empty() ? "where the peer ran is not known" : o.peer_place);
  }
  std::printf("%s: %s/%s %s ratio %.3f (range %.3f-%.3f over %d repetitions)\n", o.name.c_str(),
              ours.name.c_str(), peer.name.c_str(), o.rate_unit.empty() ? "time" : "rate",
              f.ratio_median, f.ratio_min, f.ratio_max, repetitions);
  const std::string warmed = warmup > 0
                                 ? std::to_string(warmup) + " warm-up pairs before"
                                 : "no warm-up pairs (a block that needs one warms up within)";
  std::printf("  medians %s %s, %s %s%s; %ld pairs, %ld operations a side, %s\n", ours.name.c_str(),
              Figure(f.ours_median, o.rate_unit).c_str(), peer.name.c_str(),
              Figure(f.peer_median, o.rate_unit).c_str(), ours.measure ? "" : " per operation",
              f.pairs, f.operations, warmed.c_str());
  std::printf("  load average %.2f at start, %.2f at end; %s\n", f.load_start, f.load_end,
              place.c_str());
  if (o.rate_unit.empty()) {
    std::printf("  %s p99 %s\n", ours.name.c_str(), Figure(f.ours_p99, o.rate_unit).c_str());
  }
  if (o.peer_in_process) {
    std::printf("  limit: this process (both sides run in it, each on its own cores)\n");
  } else {
    std::printf("  %s limit %s: %s; %s limit %s: %s\n", ours.name.c_str(), f.ours_limit.c_str(),
                f.ours_cores.Describe(o.cores, o.limit_by_cores).c_str(), peer.name.c_str(),
                f.peer_limit.c_str(), f.peer_cores.Describe(o.cores, o.limit_by_cores).c_str());
  }
  if (!o.note.empty()) std::printf("  %s\n", o.note.c_str());
  std::fflush(stdout);
  AppendToTable(o, ours, peer, f);
  return f;
}

}  // namespace kalvento::bench
