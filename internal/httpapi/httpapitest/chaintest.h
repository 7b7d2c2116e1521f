#pragma once

// The API's request conventions assembled into one handler chain for
// end-to-end tests over a real TLS server with real clients: panic recovery
// with an observer, request id adoption, the Retry-After guard, the body
// guard with the avatar upload policy, and a router whose few routes each
// exercise one convention. Also a TLS 1.3 client over a raw socket for what
// curl cannot do (trickle bytes, send a head without its body, see the
// connection end).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agentkit/httpserver/panic.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/platform/httpx/mux.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpapi::chaintest {

// The routes of the chain's router.
inline constexpr std::string_view kHealthPath = "/api/v1/health";    // GET only: {"status":"ok"}
inline constexpr std::string_view kLabelsPath = "/api/v1/labels";    // POST: strict JSON echo
inline constexpr std::string_view kLimitedPath = "/api/v1/limited";  // GET: 429, no Retry-After
inline constexpr std::string_view kBusyPath = "/api/v1/busy";        // GET: 503, Retry-After 1.5 s
inline constexpr std::string_view kImportPath = "/api/v1/import";    // POST: 415
inline constexpr std::string_view kUploadPath = "/api/v1/upload";  // POST: 1 MiB server body limit
inline constexpr std::string_view kBoomPath = "/api/v1/boom";      // GET: throws before answering
inline constexpr std::string_view kBrokenPath = "/api/v1/broken";  // GET: throws mid-answer
inline constexpr std::string_view kSlowPath = "/api/v1/slow";      // GET ?ms=N: "done" after N ms

// The body limit the server enforces on the upload route.
inline constexpr std::int64_t kUploadLimit = 1048576;

// The messages the failing routes throw.
inline constexpr std::string_view kBoomMessage = "chaintest: failing before the answer";
inline constexpr std::string_view kBrokenMessage = "chaintest: failing after the answer started";

// The failing routes' handlers, named so that their stacks can be recognised.
void FailBeforeAnswer(httpx::ResponseWriter& w, httpx::Request& r);
void FailAfterAnswerStarted(httpx::ResponseWriter& w, httpx::Request& r);

// What the panic observer and the slow route report; used from any request's
// task at once.
class Probe {
 public:
  void Observe(const agentkit::httpserver::PanicDiagnostic& d);
  std::vector<agentkit::httpserver::PanicDiagnostic> Panics() const;

  // The slow route entered its handler, and left it early because its
  // request ended.
  void SlowEntered();
  void SlowCut();
  // Waits until n slow requests have entered; false when the wait passed.
  bool WaitSlowEntered(int n, std::chrono::milliseconds wait);
  int slow_cut() const;

 private:
  mutable sync::Mutex mu_;
  sync::CondVar cv_;
  std::vector<agentkit::httpserver::PanicDiagnostic> panics_ KV_GUARDED_BY(mu_);
  int slow_entered_ KV_GUARDED_BY(mu_) = 0;
  int slow_cut_ KV_GUARDED_BY(mu_) = 0;
};

// The router and the chain around it. The handler refers to this object,
// which must outlive the server serving it.
class Chain {
 public:
  // `log` receives the recovery's "handler panicked" lines.
  explicit Chain(logx::Logger log);
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  const httpx::Handler& handler() const { return handler_; }
  Probe& probe() { return probe_; }

 private:
  void Route(httpx::ResponseWriter& w, httpx::Request& r) const;

  Probe probe_;
  httpx::ServeMux mux_;
  httpx::Handler handler_;
};

// The server's options for the chain: TLS 1.3 with the identity of certs, a
// head deadline of 500 ms, kUploadLimit on POST kUploadPath and no body limit
// elsewhere, and a silent error log.
httpx::ServerOptions ServerOptionsFor(httpx::Handler handler,
                                      const httpx::clienttest::Certificates& certs);

// A TLS 1.3 client on one connection to 127.0.0.1 that trusts any
// certificate. Every wait is bounded.
class TLSClient {
 public:
  explicit TLSClient(int port);
  ~TLSClient();
  TLSClient(const TLSClient&) = delete;
  TLSClient& operator=(const TLSClient&) = delete;

  // Connects and completes the handshake within the wait.
  bool Handshake(std::chrono::milliseconds wait);
  // Sends everything; false when the connection failed.
  bool Send(std::string_view data);
  // The bytes that arrive within the wait; "" when none did (closed() tells
  // whether the connection ended).
  std::string ReadSome(std::chrono::milliseconds wait);
  // Everything until the connection ends or the wait passes.
  std::string ReadUntilClosed(std::chrono::milliseconds wait);
  // The peer ended the connection (close_notify, end of stream or reset).
  bool closed() const { return closed_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool closed_ = false;
};

}  // namespace kalvento::httpapi::chaintest
