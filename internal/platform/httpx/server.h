#pragma once

// The HTTP/1.1 server: a bound listener, an optional TLS 1.3 layer built from
// in-memory PEM, and a Server that serves one Handler on every accepted
// connection, with absolute deadlines per phase, a cap on connections,
// graceful shutdown and a hard close. Connections are driven by a fixed set
// of I/O threads; handlers run on a bounded pool of worker threads, so they
// may block.
//
//   KV_ASSIGN_OR_RETURN(auto listener, httpx::Listen("127.0.0.1:0"));
//   KV_ASSIGN_OR_RETURN(auto server, httpx::Server::Create({.handler = h}));
//   std::jthread t([&] { server->Serve(std::move(listener)); });
//   ...
//   server->Shutdown(c);  // then server->Close() when the grace ran out
//
// The ResponseWriter given to handlers also offers Flusher, Hijacker and
// DeadlineSetter. A handler that throws AbortHandler has its connection
// dropped without an answer; any other exception escaping a handler is
// logged at warning with its stack and the connection is dropped too.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::httpx {

// Serve's result once Shutdown or Close was called.
inline const errs::Error kErrServerClosed = errs::New("http: Server closed");
// Write on an answer whose status (1xx, 204, 304) carries no body.
inline const errs::Error kErrBodyNotAllowed =
    errs::New("http: request method or response status code does not allow body");
// Write past the Content-Length the handler declared.
inline const errs::Error kErrContentLength =
    errs::New("http: wrote more than the declared Content-Length");
// Read on a request body after it was closed or after the handler returned.
inline const errs::Error kErrBodyReadAfterClose = errs::New("http: invalid Read on closed Body");

// A TCP listener bound to an address; Serve takes it over. Closed with the
// object when it was never served.
class Listener {
 public:
  Listener() = default;
  Listener(int fd, std::string addr) : fd_(fd), addr_(std::move(addr)) {}
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // The bound address as text ("127.0.0.1:43117", "[::]:8443"), with the
  // port the system chose when port 0 was asked for.
  const std::string& Addr() const { return addr_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over; the object no longer owns it.
  int Release();

 private:
  int fd_ = -1;
  std::string addr_;
};

// Listens on TCP at "host:port" (an IPv6 host in brackets; an empty host
// means every interface; port 0 lets the system choose). Failures read like
// "listen tcp 127.0.0.1:80: bind: permission denied".
errs::Result<Listener> Listen(std::string_view address);

inline constexpr std::uint16_t kVersionTLS12 = 0x0303;
inline constexpr std::uint16_t kVersionTLS13 = 0x0304;

// One server identity: the certificate chain (leaf first) and its private
// key, both PEM.
struct TLSIdentity {
  std::string certificate_chain_pem;
  std::string private_key_pem;
};

struct TLSConfig {
  // The first identity of each key type is served.
  std::vector<TLSIdentity> certificates;
  // Protocol versions; the server never offers less than TLS 1.3. A
  // max_version of 0 means no upper bound.
  std::uint16_t min_version = kVersionTLS13;
  std::uint16_t max_version = 0;
};

// The identity checks, before any parsing: a configuration below TLS 1.3,
// with a maximum below its minimum or without identities fails with an error
// wrapping kErrTLSVersion; an identity without certificate or key fails with
// one wrapping kErrTLSIdentityIncomplete. Server::Create runs the same checks
// and then parses the PEM (a broken or mismatched pair fails there).
inline const errs::Error kErrTLSVersion = errs::New("httpx: a TLS 1.3 server identity is required");
inline const errs::Error kErrTLSIdentityIncomplete =
    errs::New("httpx: server certificate and private key are required");
errs::Result<void> CheckTLSConfig(const TLSConfig& config);

// Decides a request's body limit from its method and URL path before the
// body is read. A negative result means no limit.
using BodyLimitFunc = std::function<std::int64_t(std::string_view method, std::string_view path)>;

struct ServerOptions {
  Handler handler;
  std::optional<TLSConfig> tls;
  // Deadlines, each absolute from the start of its phase; zero means none.
  // Request head (and the TLS handshake), from its first byte:
  std::chrono::nanoseconds read_header_timeout = std::chrono::seconds(10);
  // The whole request, head and body, from its first byte:
  std::chrono::nanoseconds read_timeout = std::chrono::seconds(30);
  // The answer, from the end of the request head:
  std::chrono::nanoseconds write_timeout = std::chrono::seconds(120);
  // A kept-alive connection waiting for its next request, from the end of
  // the previous answer:
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(90);
  // Request line and header fields together; larger heads get 431.
  std::size_t max_header_bytes = 64 * 1024;
  // Bytes that heads still being read may hold together beyond the first
  // few KiB of each (which every connection may hold on its own); a head
  // that would need more gets 431, so that many slow large heads cannot
  // exhaust memory while ordinary requests still pass.
  std::size_t max_header_bytes_in_flight = 16 << 20;
  // Reading a body past its limit fails with kErrBodyTooLarge and the
  // connection closes after the answer. Absent: no limit.
  BodyLimitFunc body_limit;
  // Requests whose handler answers at once without blocking (from memory:
  // static files, version, a health probe that touches nothing else). They
  // run on the connection's I/O thread, saving the hand-off to a worker and
  // back; their answer goes out whole when the handler returns (Flush does
  // nothing, Hijack is refused). A handler that may block (the database, a
  // file, a device, another server) must never be named here: it would
  // stall every connection of its I/O thread. Requests with a body always
  // run on a worker. Absent: every request runs on a worker.
  std::function<bool(std::string_view method, std::string_view path)> runs_inline;
  // The server's own error messages (failed handshakes, handler failures),
  // at warning. Absent: logx::Default().
  std::optional<logx::Logger> error_log;
  // Threads driving the connections' I/O; 0: one per processor the process
  // may run on.
  int io_threads = 0;
  // Most threads running handlers at once; requests beyond wait in order
  // for a free one. Up to one per processor start as requests come; more
  // only while requests wait with every handler thread blocked.
  int handler_threads = 64;
  // Most connections served at once. At the cap the server stops accepting
  // until a connection ends, and closes the connection idle the longest to
  // make room; 0 means the default.
  std::size_t max_connections = 4096;
};

class ServerImpl;

class Server {
 public:
  // Builds the server (and its TLS context) without listening.
  static errs::Result<std::unique_ptr<Server>> Create(ServerOptions options);
  // Closes the server (see Close).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts connections on the listener until Shutdown or Close, then
  // fails with kErrServerClosed; a listener that fails for good ends it
  // with that error. Errors of single connections do not end it.
  errs::Result<void> Serve(Listener listener);

  // Stops accepting, closes idle connections and waits until the running
  // requests have finished; when `c` ends first, fails with its error and
  // leaves the running requests alone (Close cuts them).
  errs::Result<void> Shutdown(const ctx::Context& c);

  // Closes listeners and every connection at once, ends the contexts of
  // running requests and joins every thread of the server (so it waits for
  // handlers to return). Must not be called from a handler.
  errs::Result<void> Close();

 private:
  explicit Server(std::shared_ptr<ServerImpl> impl);
  std::shared_ptr<ServerImpl> impl_;
};

}  // namespace kalvento::httpx
