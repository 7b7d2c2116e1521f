#pragma once

// The listening servers of the API: plain HTTP and TLS 1.3, serving one
// handler until their context ends, then shutting down gracefully.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::httpapi::chain {

// How long running requests may take to finish once the context ended.
inline constexpr std::chrono::seconds kShutdownGrace{20};

class Server {
 public:
  Server(std::unique_ptr<httpx::Server> http, logx::Logger log, std::string addr)
      : http_(std::move(http)), log_(std::move(log)), addr_(std::move(addr)) {}

  // The bound address, with the port the system chose for port 0.
  const std::string& Addr() const { return addr_; }

  // How long Serve lets running requests finish (kShutdownGrace unless set
  // before Serve).
  void SetShutdownGrace(std::chrono::nanoseconds grace) { grace_ = grace; }

  // Serves until the server fails or the context ends; then lets running
  // requests finish for the shutdown grace and closes every connection after
  // that. Called once.
  errs::Result<void> Serve(const ctx::Context& c, httpx::Listener listener);

 private:
  std::unique_ptr<httpx::Server> http_;
  logx::Logger log_;
  std::string addr_;
  std::chrono::nanoseconds grace_ = kShutdownGrace;
};

struct ListeningServer {
  std::unique_ptr<Server> server;
  httpx::Listener listener;
};

// Listens on TCP at the address and builds the server: 10 s to read the
// head, 30 s the whole request, 120 s to write the answer, 90 s idle.
errs::Result<ListeningServer> NewServer(std::string_view address, httpx::Handler handler,
                                        std::optional<logx::Logger> logger);

// The same with TLS 1.3 over a private copy of the configuration, which
// must name TLS 1.3 as its minimum and carry complete identities.
errs::Result<ListeningServer> NewTLSServer(std::string_view address, httpx::Handler handler,
                                           std::optional<logx::Logger> logger,
                                           const std::optional<httpx::TLSConfig>& config);

// Names the requests (by method and decoded path) that complete on the
// connection's I/O thread; see httpx::ServerOptions::runs_inline.
using InlineRule = std::function<bool(std::string_view method, std::string_view path)>;

// NewTLSServer with the requests the rule names completing on the I/O
// thread; an empty rule runs every request on a worker.
errs::Result<ListeningServer> NewInlineTLSServer(std::string_view address, httpx::Handler handler,
                                                 std::optional<logx::Logger> logger,
                                                 const std::optional<httpx::TLSConfig>& config,
                                                 InlineRule runs_inline);

}  // namespace kalvento::httpapi::chain
