// Our HTTP server next to nginx over TLS 1.3 (same certificate, same 1 KiB
// answer to GET /ping, both pinned to the same processors, wrk on others):
// keep-alive with 50 and 500 connections, a new handshake per request with
// 50, and 2,000 kept-alive connections. Prints requests/s, p50/p99,
// errors, peak threads and memory for both, and ours/nginx ratios.
//
//   http_bench [--server-cpus 0,1] [--load-cpus 2-5] [--seconds 10]
//              [--handler-threads N]   (0: the server's default)
//              [--rounds N]   (alternate the servers N times, print the median)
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
#include <string>
#include <vector>

#include "bench/http/bench_load.h"
#include "bench/http/bench_server.h"

namespace kalvento::bench::http {
namespace {

constexpr int kOurPort = 18443;
constexpr int kNginxPort = 18444;

std::string SelfPath() {
  char buf[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "http_bench";
}

std::string WriteNginxConfig(const std::string& dir) {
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
      << "    listen 127.0.0.1:" << kNginxPort << " ssl;\n"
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
  std::printf("  (%.1f KiB/conn)\n", f.rss_per_connection_kib);
  if (!f.note.empty()) std::printf("    %s\n", f.note.c_str());
}

int Drive(const LoadSettings& settings, int rss_runs) {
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
  const std::string conf = WriteNginxConfig(dir);
  const std::vector<std::string> ours{
      SelfPath(), "serve", std::to_string(kOurPort),
      cert,       key,     std::to_string(settings.handler_threads)};
  const std::vector<std::string> nginx{"nginx", "-p", dir, "-e", dir + "/error.log", "-c", conf};

  if (rss_runs > 0) {
    // Whether memory levels off over load runs or keeps growing.
    const Scenario load{"keep-alive, 500 connections", 500, false};
    std::printf("ours: %d runs of \"%s\", %d s each; resident memory after each:\n", rss_runs,
                load.name.c_str(), settings.seconds);
    const std::vector<double> rss = RunRepeated(ours, kOurPort, load, settings, rss_runs);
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

  const std::vector<Scenario> scenarios = {
      {"keep-alive, 50 connections", 50, false},
      {"keep-alive, 500 connections", 500, false},
      {"new TLS handshake per request, 50 connections", 50, true},
      {"keep-alive, 2000 connections", 2000, false},
  };
  std::printf("servers on cpus %s, wrk on cpus %s, %d s per run\n", settings.server_cpus.c_str(),
              settings.load_cpus.c_str(), settings.seconds);
  for (const Scenario& s : scenarios) {
    std::printf("%s\n", s.name.c_str());
    // On a shared machine one pair of runs can be skewed by load elsewhere;
    // alternating the two servers over several rounds and taking the median
    // ratio evens that out.
    std::vector<double> ratios;
    for (int round = 0; round < settings.rounds; ++round) {
      const Figures a = RunScenario(ours, kOurPort, s, settings);
      Print("ours", a);
      const Figures b = RunScenario(nginx, kNginxPort, s, settings);
      Print("nginx", b);
      if (a.ok && b.ok && b.requests_per_second > 0) {
        ratios.push_back(a.requests_per_second / b.requests_per_second);
        std::printf(
            "  ours/nginx: throughput %.2f, p50 %.2f, p99 %.2f, memory/conn %.2f\n", ratios.back(),
            b.p50_ms > 0 ? a.p50_ms / b.p50_ms : 0, b.p99_ms > 0 ? a.p99_ms / b.p99_ms : 0,
            b.rss_per_connection_kib > 0 ? a.rss_per_connection_kib / b.rss_per_connection_kib : 0);
      }
      std::fflush(stdout);
    }
    if (ratios.size() > 1) {
      std::sort(ratios.begin(), ratios.end());
      std::printf("  median throughput ours/nginx over %zu rounds: %.2f\n", ratios.size(),
                  ratios[ratios.size() / 2]);
      std::fflush(stdout);
    }
  }
  std::system(("rm -rf " + dir).c_str());
  return 0;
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
  int rss_runs = 0;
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
      settings.rounds = std::max(1, std::atoi(args[i + 1].c_str()));
    } else if (args[i] == "--rss-runs") {
      rss_runs = std::max(1, std::atoi(args[i + 1].c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: http_bench [--server-cpus L] [--load-cpus L] [--seconds N] "
                   "[--handler-threads N] [--rounds N] [--rss-runs N]\n");
      return 2;
    }
  }
  if (args.size() % 2 != 0) {
    std::fprintf(stderr,
                 "usage: http_bench [--server-cpus L] [--load-cpus L] [--seconds N] "
                 "[--handler-threads N] [--rounds N] [--rss-runs N]\n");
    return 2;
  }
  return Drive(settings, rss_runs);
}
