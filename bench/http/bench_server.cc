#include "bench/http/bench_server.h"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/platform/httpx/server.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::bench::http {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string PingBody() { return std::string(1023, 'p') + "\n"; }

int ServeOurs(int port, const std::string& cert_file, const std::string& key_file,
              int handler_threads) {
  // The signals are taken by sigwait below, not by the default action.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const std::string body = PingBody();
  httpx::ServerOptions o;
  o.handler = [&body](httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.url.path != "/ping") {
      w.WriteHeader(404);
      return;
    }
    w.header().Set("Content-Type", "text/plain");
    errs::Discard(w.Write(body));  // a client gone is no matter here
  };
  // The answer comes from memory: no hand-off to a worker.
  o.runs_inline = [](std::string_view, std::string_view path) { return path == "/ping"; };
  if (handler_threads > 0) o.handler_threads = handler_threads;
  o.error_log = logx::Logger();  // handshakes cut by wrk at its end are expected
  o.tls = httpx::TLSConfig{.certificates = {{ReadFile(cert_file), ReadFile(key_file)}}};
  auto server = httpx::Server::Create(std::move(o));
  if (!server) {
    std::fprintf(stderr, "http_bench: %s\n", server.error().Message().c_str());
    return 1;
  }
  auto listener = httpx::Listen("127.0.0.1:" + std::to_string(port));
  if (!listener) {
    std::fprintf(stderr, "http_bench: %s\n", listener.error().Message().c_str());
    return 1;
  }
  std::thread serving([&] { errs::Discard((*server)->Serve(std::move(*listener))); });
  int sig = 0;
  ::sigwait(&stop, &sig);
  errs::Discard((*server)->Close());  // the process ends either way
  serving.join();
  return 0;
}

}  // namespace kalvento::bench::http
