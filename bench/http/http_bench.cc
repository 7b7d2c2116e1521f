// Our HTTP server next to nginx over TLS 1.3 (same certificate, same 1 KiB
// answer to GET /ping, both pinned to the same processors, wrk on others):
// keep-alive with 50 and 500 connections, a new handshake per request with
// 50, and 2,000 kept-alive connections. Every run starts a fresh server and
// warms it up first; the two servers run as interleaved pairs
// (bench/common/compare.h, ours nginx, nginx ours, ...). Prints each run's
// requests/s, p50/p99, errors, peak threads and memory, and per scenario the
// median ratio of requests/s ours/nginx with its spread and the load.
//
//   http_bench [--server-cpus L] [--load-cpus L]   (default: the servers on
//              the last two cores this process may use, wrk on the others)
//              [--seconds 5] [--warmup-seconds 1]
//              [--handler-threads N]   (0: the server's default)
//              [--rounds N]   (repetitions, one pair of runs each; at least 5)
//              [--scenarios ka50,ka500,tls50,ka2000]
//   http_bench --rss-runs N [...]   (only ours: N runs of 500 kept-alive
//              connections against one server, its memory after each)
//   http_bench serve PORT CERT KEY N    (the served side, started by the above)
//
// Needs wrk, nginx (Debian's nginx-light) and openssl on PATH; run as a
// user that may raise its descriptor limit to a few thousand.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "bench/http/bench_load.h"
#include "bench/http/bench_server.h"

namespace kalvento::bench::http {
namespace {

using kalvento::bench::Compare;
using kalvento::bench::Options;
using kalvento::bench::ParseCores;
using kalvento::bench::Side;

std::string SelfPath() {
  char buf[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "http_bench";
}

std::string WriteNginxConfig(const std::string& dir, int port) {
  const std::string path = dir + "/nginx.conf";
  std::ofstream out(path);
  out << "worker_processes 2;\n"
      << "daemon off;\n"
      << "pid " << dir << "/nginx.pid;\n"
      << "error_log " << dir << "/error.log;\n"
      << "events { worker_connections 8192; }\n"
      << "http {\n"
      << "  access_log off;\n"
      << "  keepalive_requests 100000000;\n"
      << "  keepalive_timeout 90s;\n"
      << "  client_body_temp_path " << dir << "/body;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port << " ssl;\n"
      << "    ssl_certificate " << dir << "/cert.pem;\n"
      << "    ssl_certificate_key " << dir << "/key.pem;\n"
      << "    ssl_protocols TLSv1.3;\n"
      << "    location = /ping { default_type text/plain; return 200 \""
      << PingBody().substr(0, 1023) << "\\n\"; }\n"
      << "  }\n"
      << "}\n";
  return path;
}

void Print(const char* who, const Figures& f) {
  std::printf(
      "  %-6s %10.0f req/s  p50 %7.2f ms  p99 %7.2f ms  errors %ld  threads %4d  RSS %7.1f MiB",
      who, f.requests_per_second, f.p50_ms, f.p99_ms, f.errors, f.peak_threads, f.peak_rss_mib);
  std::printf("  (%.1f KiB/conn)  cpu %6.2f us/req\n", f.rss_per_connection_kib,
              f.cpu_us_per_request);
  if (!f.note.empty()) std::printf("    %s\n", f.note.c_str());
}

// The scenarios by their short names, for --scenarios.
std::vector<Scenario> Scenarios() {
  return {
      {"ka50", "keep-alive, 50 connections", 50, false},
      {"ka500", "keep-alive, 500 connections", 500, false},
      {"tls50", "new TLS handshake per request, 50 connections", 50, true},
      {"ka2000", "keep-alive, 2000 connections", 2000, false},
  };
}

int Drive(const LoadSettings& settings, int rss_runs, const std::string& only) {
  // 2,000 connections on both ends, plus the files of the processes.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 65536);
  ::setrlimit(RLIMIT_NOFILE, &lim);

  char tmpl[] = "/tmp/http-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string cert = dir + "/cert.pem";
  const std::string key = dir + "/key.pem";
  const std::string gen =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -subj /CN=localhost -days 2 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(gen.c_str()) != 0) {
    std::fprintf(stderr, "http_bench: openssl could not make a certificate\n");
    return 1;
  }
  const int our_port = FreePort();
  const int nginx_port = FreePort();
  if (our_port == 0 || nginx_port == 0 || our_port == nginx_port) {
    std::fprintf(stderr, "http_bench: no free ports to listen on\n");
    return 1;
  }
  const std::string conf = WriteNginxConfig(dir, nginx_port);
  const std::vector<std::string> ours{
      SelfPath(), "serve", std::to_string(our_port),
      cert,       key,     std::to_string(settings.handler_threads)};
  const std::vector<std::string> nginx{"nginx", "-p", dir, "-e", dir + "/error.log", "-c", conf};

  if (rss_runs > 0) {
    // Whether memory levels off over load runs or keeps growing.
    const Scenario load{"ka500", "keep-alive, 500 connections", 500, false};
    std::printf("ours: %d runs of \"%s\", %d s each; resident memory after each:\n", rss_runs,
                load.name.c_str(), settings.seconds);
    const std::vector<double> rss = RunRepeated(ours, our_port, load, settings, rss_runs);
    for (std::size_t i = 0; i < rss.size(); ++i) {
      if (i == 0) {
        std::printf("  idle before    %7.1f MiB\n", rss[i]);
      } else {
        std::printf("  after run %-4zu %7.1f MiB\n", i, rss[i]);
      }
    }
    if (rss.size() > 3) {
      std::printf("  growth over the last half of the runs: %.1f MiB\n",
                  rss.back() - rss[rss.size() / 2]);
    }
    std::system(("rm -rf " + dir).c_str());
    return rss.empty() ? 1 : 0;
  }

  std::printf(
      "servers on cpus %s (started under taskset), wrk on cpus %s, %d s per run after "
      "%d s of warm-up\n",
      settings.server_cpus.c_str(), settings.load_cpus.c_str(), settings.seconds,
      settings.warmup_seconds);
  int status = 0;
  for (const Scenario& s : Scenarios()) {
    if (!only.empty() && only.find("," + s.id + ",") == std::string::npos) continue;
    std::printf("%s\n", s.name.c_str());
    std::fflush(stdout);
    // A side's block: a fresh server, warmed up, then one measured run.
    std::map<std::string, std::vector<double>> cpu;
    auto side = [&](const char* who, const std::vector<std::string>& command, int port) {
      return Side{.name = who,
                  .measure = [&settings, &s, &cpu, who, command, port]() -> Side::Measured {
                    const Figures f = RunScenario(command, port, s, settings);
                    Print(who, f);
                    std::fflush(stdout);
                    if (f.ok) cpu[who].push_back(f.cpu_us_per_request);
                    if (!f.ok) return {.value = 0, .error = f.note};
                    return {.value = f.requests_per_second, .error = ""};
                  }};
    };
    Options o;
    o.program = "http_bench";
    o.name = s.id + " (" + s.name + ")";
    o.rate_unit = "req/s";
    o.repetitions = settings.rounds;
    o.min_pairs = 1;
    o.seconds = 1e-3;
    o.warmup_pairs = 0;
    o.cores = {.client = *ParseCores(settings.load_cpus),
               .peer = *ParseCores(settings.server_cpus)};
    o.peer_place = "ours and nginx (its master and workers) on cpus " + settings.server_cpus;
    o.limit_by_cores = true;  // each block starts its server and wrk anew
    const kalvento::bench::Figures f =
        Compare(o, side("ours", ours, our_port), side("nginx", nginx, nginx_port));
    if (!f.ok) status = 1;
    for (auto& [who, us] : cpu) {
      if (us.empty()) continue;
      std::sort(us.begin(), us.end());
      std::printf("  %s server cpu per request: median %.2f us (%.2f-%.2f)\n", who.c_str(),
                  us[us.size() / 2], us.front(), us.back());
    }
  }
  std::system(("rm -rf " + dir).c_str());
  return status;
}

}  // namespace
}  // namespace kalvento::bench::http

int main(int argc, char** argv) {
  using namespace kalvento::bench::http;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "serve" && args.size() == 5) {
    return ServeOurs(std::atoi(args[1].c_str()), args[2], args[3], std::atoi(args[4].c_str()));
  }
  LoadSettings settings;
  // Servers on the last two cores this process may use, wrk on the others
  // (KALVENTO_BENCH_PEER_CPUS and KALVENTO_BENCH_CLIENT_CPUS override).
  const kalvento::bench::Cores allowed = kalvento::bench::AllowedCores();
  const kalvento::bench::CoreSplit split =
      kalvento::bench::SplitCores(allowed.size() > 2 ? static_cast<int>(allowed.size()) - 2 : 0);
  settings.load_cpus = kalvento::bench::FormatCores(split.client);
  settings.server_cpus =
      kalvento::bench::FormatCores(split.peer.empty() ? split.client : split.peer);
  int rss_runs = 0;
  std::string only;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--server-cpus") {
      settings.server_cpus = args[i + 1];
    } else if (args[i] == "--load-cpus") {
      settings.load_cpus = args[i + 1];
    } else if (args[i] == "--handler-threads") {
      settings.handler_threads = std::atoi(args[i + 1].c_str());
    } else if (args[i] == "--seconds") {
      settings.seconds = std::atoi(args[i + 1].c_str());
    } else if (args[i] == "--rounds") {
      settings.rounds = std::max(5, std::atoi(args[i + 1].c_str()));
    } else if (args[i] == "--warmup-seconds") {
      settings.warmup_seconds = std::max(0, std::atoi(args[i + 1].c_str()));
    } else if (args[i] == "--scenarios") {
      only = "," + args[i + 1] + ",";
    } else if (args[i] == "--rss-runs") {
      rss_runs = std::max(1, std::atoi(args[i + 1].c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: http_bench [--server-cpus L] [--load-cpus L] [--seconds N] "
                   "[--warmup-seconds N] [--handler-threads N] [--rounds N] "
                   "[--scenarios ka50,ka500,tls50,ka2000] [--rss-runs N]\n");
      return 2;
    }
  }
  if (args.size() % 2 != 0) {
    std::fprintf(stderr,
                 "usage: http_bench [--server-cpus L] [--load-cpus L] [--seconds N] "
                 "[--warmup-seconds N] [--handler-threads N] [--rounds N] "
                 "[--scenarios ka50,ka500,tls50,ka2000] [--rss-runs N]\n");
    return 2;
  }
  if (!kalvento::bench::ParseCores(settings.server_cpus) ||
      !kalvento::bench::ParseCores(settings.load_cpus)) {
    std::fprintf(stderr, "http_bench: --server-cpus and --load-cpus take lists such as 0-1,4\n");
    return 2;
  }
  kalvento::bench::PinThread(*kalvento::bench::ParseCores(settings.load_cpus));
  return Drive(settings, rss_runs, only);
}
