#pragma once

// The load side of the HTTP benchmark: a server process started pinned to
// some processors, sampled for threads and memory while wrk (pinned to
// others) drives it, and wrk's report read back.

#include <string>
#include <vector>

namespace kalvento::bench::http {

struct Scenario {
  std::string id;  // short: "ka50"
  std::string name;
  int connections = 50;
  bool new_handshake = false;  // "Connection: close" on every request
};

struct Figures {
  double requests_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long errors = 0;
  int peak_threads = 0;
  double peak_rss_mib = 0;
  double rss_per_connection_kib = 0;  // growth over the idle server, per connection
  // Processor time (user and system, all threads and worker processes) the
  // server spent in the measured run, per request answered.
  double cpu_us_per_request = 0;
  double requests = 0;  // answered in the measured run
  bool ok = false;
  std::string note;
};

struct LoadSettings {
  std::string server_cpus;  // as taskset takes them
  std::string load_cpus;
  int wrk_threads = 4;
  int seconds = 5;
  int warmup_seconds = 1;   // of load on a fresh server, before the measured run
  int handler_threads = 0;  // of our server; 0 for its default
  int rounds = 5;           // repetitions: one pair of runs each, at least 5
};

// A port on 127.0.0.1 that nothing listens on now, picked by the system:
// other runs on this machine may hold any fixed one.
int FreePort();

// Starts `command` (argv) pinned to the server processors, waits until it
// accepts on 127.0.0.1:port, warms it up, runs the scenario and stops it.
Figures RunScenario(const std::vector<std::string>& command, int port, const Scenario& s,
                    const LoadSettings& settings);

// Starts `command` once and runs the scenario `runs` times against it; gives
// the server's resident memory in MiB when idle before the first run and a
// moment after each run, to show whether it levels off.
std::vector<double> RunRepeated(const std::vector<std::string>& command, int port,
                                const Scenario& s, const LoadSettings& settings, int runs);

}  // namespace kalvento::bench::http
