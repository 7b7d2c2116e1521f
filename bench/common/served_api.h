#pragma once

// An API handler served over TLS on a loopback port for a benchmark's own
// clients, with a signed-in administrator session of one pharmacy, and the
// blocks that ask it a route from many keep-alive clients at once: each
// client on its own, or all in rounds with a change made between them.
// Beside the API the same server may answer a floor: targets under
// /floor/ go to a handler of the benchmark's own, on the same listener,
// TLS and I/O threads, without the API's handler chain.

#include <sched.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/compare.h"
#include "bench/common/keepalive_client.h"
#include "internal/httpapi/chain/server.h"
#include "internal/httpapi/httpapi.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/platform/logx/handler.h"
#include "internal/webui/tree.h"

namespace kalvento::bench {

struct ServedAPI {
  std::unique_ptr<httpapi::chain::Server> server;
  ctx::CancelFunc stop;
  std::future<errs::Result<void>> serving;
  httpx::clienttest::Certificates certs;
  std::string cookie;  // the session token
  // The clients AskRoute asks with, kept with their connections from one
  // block to the next.
  std::vector<std::unique_ptr<KeepAliveClient>> clients;

  ServedAPI() = default;
  ServedAPI(const ServedAPI&) = delete;
  ServedAPI& operator=(const ServedAPI&) = delete;
  ~ServedAPI() { Close(); }
  void Close() {
    if (stop) stop();
    if (serving.valid()) errs::Discard(serving.get());
    server.reset();
  }
};

// The prefix of the targets a floor handler answers.
inline constexpr std::string_view kFloorPrefix = "/floor/";

// Serves the handler o describes; its web files, logger and sessions are
// filled here. A floor handler, when given, answers the targets under
// kFloorPrefix. With server_cores, the server's I/O threads start on those
// cores (and size themselves by them), as do the workers they start later;
// the calling thread keeps its own. Null (with the reason on stderr) when it
// cannot start.
inline std::unique_ptr<ServedAPI> ServeAPI(httpapi::Options o, const tenant::ID& tenant,
                                           std::string_view signer_key, const char* program,
                                           const Cores* server_cores = nullptr,
                                           httpx::Handler floor = nullptr) {
  auto signer = auth::NewSigner(signer_key);
  auto activity = auth::NewActivity();
  if (!signer || !activity) return nullptr;
  o.web_fs = webui::Tree::FromFiles({{"index.html", "<!doctype html><title>k</title>"}});
  o.logger = logx::Logger(logx::DiscardHandler());
  o.sessions = httpapi::chain::SessionOptions{
      .policy = nullptr, .signer = *signer, .activity = *activity, .cookie = {}};
  auto api = httpapi::New(std::move(o));
  if (!api) {
    std::fprintf(stderr, "%s: handler: %s\n", program, api.error().Message().c_str());
    return nullptr;
  }
  std::shared_ptr<httpapi::API> shared = std::move(*api);
  auto token = signer->Issue(auth::Identity{.subject = "bench-user",
                                            .scope = authz::Scope::kTenant,
                                            .tenant = tenant,
                                            .role = authz::Role::kAdmin,
                                            .version = 1});
  if (!token) return nullptr;
  auto served = std::make_unique<ServedAPI>();
  served->cookie = *token;
  served->certs = httpx::clienttest::MakeCertificates({"127.0.0.1"});
  httpx::TLSConfig tls;
  tls.certificates.push_back({served->certs.cert_pem, served->certs.key_pem});
  // The threads the server starts inherit this thread's mask; it is given
  // back once they run.
  cpu_set_t own;
  CPU_ZERO(&own);
  const bool pinned = server_cores != nullptr && !server_cores->empty() &&
                      ::sched_getaffinity(0, sizeof own, &own) == 0;
  if (pinned) {
    if (std::string e = PinThread(*server_cores); !e.empty()) {
      std::fprintf(stderr, "%s: server cores: %s\n", program, e.c_str());
    }
  }
  auto listening = httpapi::chain::NewTLSServer(
      "127.0.0.1:0",
      [shared, floor = std::move(floor)](httpx::ResponseWriter& w, httpx::Request& r) {
        if (floor && r.url.path.starts_with(kFloorPrefix)) return floor(w, r);
        shared->ServeHTTP(w, r);
      },
      std::nullopt, tls);
  if (!listening) {
    if (pinned) ::sched_setaffinity(0, sizeof own, &own);
    std::fprintf(stderr, "%s: listen: %s\n", program, listening.error().Message().c_str());
    return nullptr;
  }
  served->server = std::move(listening->server);
  auto [serve_ctx, cancel] = ctx::WithCancel(ctx::Background());
  served->stop = cancel;
  served->serving =
      std::async(std::launch::async, [server = served->server.get(), serve_ctx = serve_ctx,
                                      l = std::move(listening->listener)]() mutable {
        return server->Serve(serve_ctx, std::move(l));
      });
  if (pinned) ::sched_setaffinity(0, sizeof own, &own);
  return served;
}

// The pct-th percentile of the samples (0 for none).
inline double Percentile(std::vector<double> samples, int pct) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t at = (samples.size() * static_cast<std::size_t>(pct) + 99) / 100;
  return samples[std::min(at == 0 ? 0 : at - 1, samples.size() - 1)];
}

// `clients` clients at once, each made by client_of(i) and run `rounds`
// times; the block's figure is the pct-th percentile of the latencies in
// seconds, and any failed run fails the block.
inline Side::Measured Concurrent(int clients, int rounds,
                                 const std::function<std::function<bool()>(int)>& client_of,
                                 int pct) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::future<std::vector<double>>> running;
  for (int c = 0; c < clients; ++c) {
    running.push_back(std::async(std::launch::async, [&, c] {
      const std::function<bool()> once = client_of(c);
      std::vector<double> mine;
      for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        if (!once()) continue;
        mine.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      }
      return mine;
    }));
  }
  std::vector<double> all;
  for (auto& f : running) {
    auto mine = f.get();
    all.insert(all.end(), mine.begin(), mine.end());
  }
  if (all.size() < static_cast<std::size_t>(clients * rounds)) {
    return {.value = 0, .error = "some requests failed"};
  }
  return {.value = Percentile(std::move(all), pct), .error = ""};
}

// `clients` clients in `rounds` rounds: before each round `between` runs
// alone (untimed), then every client runs once at the same moment; the
// block's figure is the pct-th percentile of the latencies in seconds.
// A failed run or change fails the block.
inline Side::Measured InRounds(int clients, int rounds,
                               const std::function<std::function<bool()>(int)>& client_of,
                               const std::function<std::string()>& between, int pct) {
  using Clock = std::chrono::steady_clock;
  std::string changed;
  auto change = [&]() noexcept {
    if (changed.empty()) changed = between();
  };
  std::barrier sync(clients, change);
  std::vector<std::future<std::vector<double>>> running;
  for (int c = 0; c < clients; ++c) {
    running.push_back(std::async(std::launch::async, [&, c] {
      const std::function<bool()> once = client_of(c);
      std::vector<double> mine;
      for (int i = 0; i < rounds; ++i) {
        sync.arrive_and_wait();
        if (!changed.empty()) continue;
        const auto t0 = Clock::now();
        if (!once()) continue;
        mine.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      }
      return mine;
    }));
  }
  std::vector<double> all;
  for (auto& f : running) {
    auto mine = f.get();
    all.insert(all.end(), mine.begin(), mine.end());
  }
  if (!changed.empty()) return {.value = 0, .error = "the change between rounds: " + changed};
  if (all.size() < static_cast<std::size_t>(clients * rounds)) {
    return {.value = 0, .error = "some requests failed"};
  }
  return {.value = Percentile(std::move(all), pct), .error = ""};
}

// The served API's keep-alive clients, at least `clients` of them.
inline void EnsureClients(ServedAPI& api, int clients) {
  while (api.clients.size() < static_cast<std::size_t>(clients)) {
    api.clients.push_back(std::make_unique<KeepAliveClient>(api.server->Addr(), api.certs.ca_pem));
  }
}

// One GET of the served API, signed in; its body, or nothing when the
// answer was not a 200.
inline std::optional<std::string> AnswerOf(ServedAPI& api, const std::string& target) {
  EnsureClients(api, 1);
  KeepAliveClient& client = *api.clients.front();
  if (!client.Get(target, "kalvento_session=" + api.cookie)) return std::nullopt;
  return client.body();
}

// GET route of the served API by `clients` keep-alive clients, signed in;
// with `between`, in rounds with it run before each (InRounds).
inline Side::Measured AskRoute(ServedAPI& api, const std::string& route, int clients, int rounds,
                               int pct, const std::function<std::string()>& between = nullptr) {
  EnsureClients(api, clients);
  const std::string cookie = "kalvento_session=" + api.cookie;
  const auto client_of = [&](int c) {
    KeepAliveClient* client = api.clients[static_cast<std::size_t>(c)].get();
    return std::function<bool()>([client, &route, &cookie] { return client->Get(route, cookie); });
  };
  if (between) return InRounds(clients, rounds, client_of, between, pct);
  return Concurrent(clients, rounds, client_of, pct);
}

}  // namespace kalvento::bench
