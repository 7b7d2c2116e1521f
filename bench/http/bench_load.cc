/*
 * Runs a server under load and turns what it sees into numbers. RunScenario and RunRepeated both
 * start the server through StartServer, let a wrk command line run to its end in a shell, and stop
 * the server through StopServer. Meanwhile the server is watched from outside: Measure and
 * CpuSeconds add up /proc entries over its process and that process's children. RunScenario also
 * parses wrk's text output with ReadReport, whereas RunRepeated drops it and keeps only memory
 * readings.
 */
#include "bench/http/bench_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "bench/common/compare.h"

namespace kalvento::bench::http {
namespace {

using namespace std::chrono_literals;

// A successful execvp never returns, so _exit is reached only when the command cannot be run. It
// skips the exit handlers and stdio flushing that the child inherited from the parent. The caller
// still gets a pid then, and notices only because the port never accepts.
pid_t Spawn(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Probes with a bare TCP connect and closes at once, without any TLS handshake.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// The process and its direct children (nginx's workers).
std::vector<pid_t> Family(pid_t root) {
  // Looked up afresh on each call, so workers forked since the last sample are counted too.
  std::vector<pid_t> out = ChildrenOf(root);
  out.insert(out.begin(), root);
  return out;
}

struct Usage {
  int threads = 0;
  double rss_kib = 0;
};

Usage Measure(pid_t root) {
  Usage u;
  for (pid_t pid : Family(root)) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    // Reads word by word: "VmRSS: 5120 kB" adds 5120, and "kB" is then read as a key that matches
    // nothing. A process that has ended yields no words and adds nothing.
    while (status >> key) {
      if (key == "Threads:") {
        int n = 0;
        status >> n;
        u.threads += n;
      } else if (key == "VmRSS:") {
        double kib = 0;
        status >> kib;
        u.rss_kib += kib;
      }
    }
  }
  return u;
}

// Processor seconds (user and system) the process and its children have
// used so far.
double CpuSeconds(pid_t root) {
  static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double total = 0;
  for (pid_t pid : Family(root)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold blanks, start past
    // its closing parenthesis: state is field 3, utime 14, stime 15.
    const std::size_t close = text.rfind(')');
    // The text is empty when the process has gone since it was listed.
    if (close == std::string::npos) continue;
    // Skips the parenthesis and the blank after it, so the first word read is field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    // At 100 ticks a second, 200 user and 50 system ticks make 2.5 seconds.
    total += (utime + stime) / ticks;
  }
  return total;
}

// "250", "us" gives 0.25 and "1.5", "s" gives 1500; milliseconds pass unchanged.
double Millis(const std::string& value, const std::string& unit) {
  const double v = std::stod(value);
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;
}

// Each pattern is searched on its own, and a line that is absent leaves its figure as it was. Only
// the Requests/sec line sets ok.
void ReadReport(const std::string& text, Figures& f) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"((\d+) requests in)"))) {
    f.requests = std::stod(m[1]);
  }
  if (std::regex_search(text, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    f.requests_per_second = std::stod(m[1]);
    f.ok = true;
  }
  if (std::regex_search(text, m, std::regex(R"(\n\s+50%\s+([0-9.]+)(us|ms|s))"))) {
    f.p50_ms = Millis(m[1], m[2]);
  }
  if (std::regex_search(text, m, std::regex(R"(\n\s+99%\s+([0-9.]+)(us|ms|s))"))) {
    f.p99_ms = Millis(m[1], m[2]);
  }
  if (std::regex_search(
          text, m,
          std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))"))) {
    // Socket errors and bad statuses share one sum: 3 read errors, 2 timeouts and 4 non-2xx
    // answers give 9.
    f.errors += std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
  }
  if (std::regex_search(text, m, std::regex(R"(Non-2xx or 3xx responses: (\d+))"))) {
    f.errors += std::stol(m[1]);
  }
}

// Blocks until the command ends. Its stderr is merged in, so a complaint from wrk or the shell
// lands in the returned text.
std::string Run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Starts the server pinned to its processors; -1 when it does not accept.
pid_t StartServer(const std::vector<std::string>& command, int port, const LoadSettings& settings) {
  // taskset execs the command in its own place, so the pid from Spawn becomes the server's and can
  // be measured and signalled directly.
  std::vector<std::string> argv{"taskset", "-c", settings.server_cpus};
  argv.insert(argv.end(), command.begin(), command.end());
  const pid_t pid = Spawn(argv);
  // Up to 100 probes 50 ms apart, so about five seconds to come up.
  for (int i = 0; i < 100 && !Accepts(port); ++i) std::this_thread::sleep_for(50ms);
  if (!Accepts(port)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  // The kernel completes connections as soon as the socket listens, which can be before the server
  // has finished starting; the callers take their idle reading right after this.
  std::this_thread::sleep_for(200ms);
  return pid;
}

std::string WrkCommand(int port, const Scenario& s, const LoadSettings& settings, int seconds) {
  // wrk refuses fewer connections than threads, hence the minimum: 4 threads and 50 connections
  // give -t4 -c50, but 3 connections give -t3.
  std::string wrk = "taskset -c " + settings.load_cpus + " wrk --latency -t" +
                    std::to_string(std::min(settings.wrk_threads, s.connections)) + " -c" +
                    std::to_string(s.connections) + " -d" + std::to_string(seconds) +
                    "s --timeout 10s";
  // The quotes are for the shell that popen starts; they keep the header a single argument.
  if (s.new_handshake) wrk += " -H 'Connection: close'";
  return wrk + " https://127.0.0.1:" + std::to_string(port) + "/ping";
}

// Allows about five seconds for a clean exit before SIGKILL. Both ways out reap the child, so the
// pid must not be used afterwards.
void StopServer(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Port 0 makes the kernel choose; getsockname then tells which. A result of 0 means failure, and
  // the number is not reserved once the socket closes.
  sa.sin_port = 0;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  ::close(fd);
  return port;
}

std::vector<double> RunRepeated(const std::vector<std::string>& command, int port,
                                const Scenario& s, const LoadSettings& settings, int runs) {
  // Holds runs + 1 values, the idle one at index 0, or none if the server did not start; Drive
  // relies on both.
  std::vector<double> rss;
  const pid_t pid = StartServer(command, port, settings);
  if (pid < 0) return rss;
  rss.push_back(Measure(pid).rss_kib / 1024);
  for (int i = 0; i < runs; ++i) {
    Run(WrkCommand(port, s, settings, settings.seconds));
    // The connections' ends and a trim of freed memory.
    std::this_thread::sleep_for(2s);
    rss.push_back(Measure(pid).rss_kib / 1024);
  }
  StopServer(pid);
  return rss;
}

Figures RunScenario(const std::vector<std::string>& command, int port, const Scenario& s,
                    const LoadSettings& settings) {
  Figures f;
  const pid_t pid = StartServer(command, port, settings);
  if (pid < 0) {
    f.note = "server did not start";
    return f;
  }
  // Must precede the warm-up, since it is the baseline for the memory growth per connection.
  const Usage idle = Measure(pid);
  if (settings.warmup_seconds > 0) {
    Run(WrkCommand(port, s, settings, settings.warmup_seconds));
    std::this_thread::sleep_for(200ms);  // the warm-up's connections close
  }

  std::atomic<bool> done = false;
  Usage peak;
  // Samples on its own thread because Run blocks for the whole load. The two maxima are kept apart
  // and may stem from different moments.
  std::thread sampler([&] {
    while (!done) {
      const Usage u = Measure(pid);
      peak.threads = std::max(peak.threads, u.threads);
      peak.rss_kib = std::max(peak.rss_kib, u.rss_kib);
      std::this_thread::sleep_for(100ms);
    }
  });
  // Read right around the measured run, so start-up and warm-up are left out.
  const double cpu_before = CpuSeconds(pid);
  const std::string report = Run(WrkCommand(port, s, settings, settings.seconds));
  const double cpu_used = CpuSeconds(pid) - cpu_before;
  done = true;
  // Only after the join may peak be read, as the sampler writes it without a lock.
  sampler.join();
  ReadReport(report, f);
  // 2.5 CPU seconds over 500,000 requests is 5 us each.
  if (f.requests > 0) f.cpu_us_per_request = cpu_used * 1e6 / f.requests;
  // Without a rate, wrk's whole output becomes the note, which shows why the run failed.
  if (!f.ok) f.note = report;
  f.peak_threads = peak.threads;
  f.peak_rss_mib = peak.rss_kib / 1024;
  // From 20,480 KiB idle to a peak of 71,680 with 500 connections is 102.4 KiB each.
  f.rss_per_connection_kib = (peak.rss_kib - idle.rss_kib) / s.connections;
  StopServer(pid);
  return f;
}

}  // namespace kalvento::bench::http
