/*
 * Binds an address, pairs the listener with a configured HTTP server, and runs that server until
 * it stops or its context ends. Plain and TLS factories meet in Build, so both get the same
 * timeouts; the TLS path checks its identity first and fails before a port is taken. The caller
 * gets server and listener together and passes the listener to Serve, which blocks. Once the
 * context ends, Serve shuts down gracefully within a grace period and closes the remaining
 * connections when that runs out.
 */
#include "internal/httpapi/chain/server.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/platform/ctx/wait.h"
#include "internal/platform/logx/level.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpapi::chain {
namespace {

errs::Result<ListeningServer> Build(std::string_view address, httpx::Handler handler,
                                    std::optional<logx::Logger> logger,
                                    std::optional<httpx::TLSConfig> tls, InlineRule runs_inline) {
  const logx::Logger log = logger ? *logger : logx::Default();
  KV_ASSIGN_OR_RETURN(httpx::Listener listener, httpx::Listen(address));
  httpx::ServerOptions options;
  options.handler = std::move(handler);
  options.tls = std::move(tls);
  options.runs_inline = std::move(runs_inline);
  options.read_header_timeout = std::chrono::seconds(10);
  options.read_timeout = std::chrono::seconds(30);
  options.write_timeout = std::chrono::seconds(120);
  options.idle_timeout = std::chrono::seconds(90);
  options.error_log = log;
  KV_ASSIGN_OR_RETURN(std::unique_ptr<httpx::Server> http,
                      httpx::Server::Create(std::move(options)));
  // Read before the listener is moved into the result, as a moved-from listener could no longer be
  // asked for its address.
  std::string addr = listener.Addr();
  return ListeningServer{std::make_unique<Server>(std::move(http), log, std::move(addr)),
                         std::move(listener)};
}

}  // namespace

errs::Result<ListeningServer> NewServer(std::string_view address, httpx::Handler handler,
                                        std::optional<logx::Logger> logger) {
  return Build(address, std::move(handler), std::move(logger), std::nullopt, {});
}

errs::Result<ListeningServer> NewTLSServer(std::string_view address, httpx::Handler handler,
                                           std::optional<logx::Logger> logger,
                                           const std::optional<httpx::TLSConfig>& config) {
  return NewInlineTLSServer(address, std::move(handler), std::move(logger), config, {});
}

errs::Result<ListeningServer> NewInlineTLSServer(std::string_view address, httpx::Handler handler,
                                                 std::optional<logx::Logger> logger,
                                                 const std::optional<httpx::TLSConfig>& config,
                                                 InlineRule runs_inline) {
  // The missing config is tested first because the other tests dereference it. A max_version of 0
  // means no upper bound; a minimum of TLS 1.3 with a maximum of 1.2 is refused as an empty range.
  if (!config || config->min_version < httpx::kVersionTLS13 ||
      (config->max_version != 0 && config->max_version < config->min_version) ||
      config->certificates.empty()) {
    return errs::Fail(errs::New("httpapi: a TLS 1.3 server identity is required"));
  }
  for (const httpx::TLSIdentity& identity : config->certificates) {
    if (identity.certificate_chain_pem.empty() || identity.private_key_pem.empty()) {
      return errs::Fail(errs::New("httpapi: server certificate and private key are required"));
    }
  }
  return Build(address, std::move(handler), std::move(logger), *config, std::move(runs_inline));
}

// The accept loop runs on its own thread so that this one can wait for its result and for
// cancellation at once. The mutex, condition variable and result are declared before the thread:
// its destructor joins first, so they outlive it on every return path.
errs::Result<void> Server::Serve(const ctx::Context& c, httpx::Listener listener) {
  sync::Mutex mu;
  sync::CondVar cv;
  std::optional<errs::Result<void>> result;
  std::jthread serving([&, l = std::move(listener)]() mutable {
    errs::Result<void> served = http_->Serve(std::move(l));
    sync::MutexLock lock(mu);
    result = std::move(served);
    cv.NotifyAll();
  });

  {
    sync::MutexLock lock(mu);
    // True means the server ended by itself, so result is set; a plain server-closed error then
    // counts as success. The lock's block ends before the shutdown below, because the serving
    // thread needs the mutex to store its result, and the join would otherwise never finish.
    if (!ctx::Wait(c, lock, cv, [&]() KV_REQUIRES(mu) { return result.has_value(); })) {
      if (!*result && errs::Is(result->error(), httpx::kErrServerClosed)) return {};
      return *result;
    }
  }

  log_.Log(c, logx::Level::kInfo, "shutting down", "grace", grace_);
  // The grace runs on the caller's values but not its cancellation, which
  // has already happened.
  auto [grace, cancel] = ctx::WithTimeout(ctx::WithoutCancel(c), grace_);
  errs::Result<void> shut = http_->Shutdown(grace);
  cancel();
  if (!shut) {
    log_.Log(c, logx::Level::kWarn, "graceful shutdown timed out, closing connections", "error",
             shut.error());
    // A grace that runs out is only logged; the caller gets the outcome of Close, which can still
    // be a success.
    return http_->Close();
  }
  return {};
}

}  // namespace kalvento::httpapi::chain
