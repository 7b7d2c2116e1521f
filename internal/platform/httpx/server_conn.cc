// The life of one accepted connection: TLS handshake, then requests one
// after the other (keep-alive), each served by the handler on this thread.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "internal/platform/format/format.h"
#include "internal/platform/httpx/server_impl.h"
#include "internal/platform/httpx/server_reader.h"
#include "internal/platform/httpx/server_response.h"

namespace kalvento::httpx::srv {
namespace {

// How long a closing connection keeps reading what the client still sends,
// so that the answer is not lost to a reset.
constexpr auto kLinger = std::chrono::milliseconds(500);

enum class Outcome { kKeepAlive, kClose, kDrop, kHijacked };

SteadyTime Now() { return std::chrono::steady_clock::now(); }

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void Refuse(Stream& stream, const ServerOptions& o, int status, std::string_view detail) {
  stream.SetWriteDeadline(After(Now(), o.write_timeout));
  errs::Discard(stream.Write(FailureAnswer(status, detail)));
  stream.Close(CloseMode::kLinger, kLinger);
}

void LogHandlerFailure(const logx::Logger& log, const std::string& remote, const errs::Error& err) {
  std::string value = err.Message();
  std::string stack;
  if (auto p = errs::As<errs::PanicError>(err)) {
    value = p->panic_message();
    stack = p->stack().Text();
  }
  log.Warn(format::Sprintf("http: panic serving %s: %s\n%s", remote, value, stack));
}

Outcome ServeRequest(ServerImpl& server, ConnEntry& entry, RequestReader& reader, RequestHead head,
                     const std::optional<TLSState>& tls, const ctx::Context& conn_ctx) {
  const ServerOptions& o = server.options();
  Stream& stream = *entry.stream;

  if (head.version == 11 && head.host_fields == 0) {
    Refuse(stream, o, 400, "missing required Host header");
    return Outcome::kDrop;
  }
  if (head.host_fields > 1) {
    Refuse(stream, o, 400, "too many Host headers");
    return Outcome::kDrop;
  }
  auto target = ParseTarget(head.target);
  if (!target) {
    Refuse(stream, o, 400, "malformed request target");
    return Outcome::kDrop;
  }
  bool expect_continue = false;
  if (const std::string expect = head.header.Get("Expect"); !expect.empty()) {
    if (!EqualFold(expect, "100-continue")) {
      Refuse(stream, o, 417, "");
      return Outcome::kDrop;
    }
    expect_continue = head.version == 11 && head.has_body;
  }

  Request req;
  req.method = std::move(head.method);
  req.target = std::move(head.target);
  req.url = std::move(*target);
  req.proto = head.version == 11 ? "HTTP/1.1" : "HTTP/1.0";
  req.host = head.header.Get("Host");
  head.header.Del("Host");
  req.header = std::move(head.header);
  req.content_length =
      head.chunked ? -1 : static_cast<std::int64_t>(head.content_length.value_or(0));
  req.remote_addr = stream.remote_addr();
  req.tls = tls;
  auto [req_ctx, req_cancel] = ctx::WithCancel(conn_ctx);
  req.context = req_ctx;

  ExchangeFacts facts;
  facts.head_method = req.method == "HEAD";
  facts.http11 = head.version == 11;
  facts.wants_close = !head.keep_alive;
  facts.expect_continue = expect_continue;
  facts.has_body = head.has_body;
  facts.declared_length = req.content_length;
  facts.body_limit = o.body_limit ? o.body_limit(req.method, req.url.path) : -1;

  // The client counts as gone when the connection ends after the whole body
  // arrived (bytes of a next request already there prove it is not).
  std::shared_ptr<Stream> stream_ref = entry.stream;
  auto watch = [stream_ref, &reader, cancel = req_cancel] {
    if (!reader.has_buffered()) stream_ref->Watch(cancel);
  };
  ExchangeHooks hooks;
  hooks.keep_alives_off = [&server] { return server.KeepAlivesOff(); };
  hooks.on_body_done = watch;
  hooks.on_hijack = [&server, &entry] { server.MarkHijacked(entry); };

  Exchange exchange(entry.stream, reader, facts, std::move(hooks), server.log());
  ServerWriter writer(exchange);
  if (head.has_body) {
    req.body = std::make_unique<ServerBody>(exchange);
  } else {
    watch();
  }

  bool drop = false;
  try {
    o.handler(writer, req);
  } catch (const AbortHandler&) {
    drop = true;
  } catch (...) {
    LogHandlerFailure(server.log(), stream.remote_addr(), errs::FromCurrentException());
    drop = true;
  }
  stream.Unwatch();
  req_cancel();
  if (exchange.hijacked()) return Outcome::kHijacked;
  if (drop) {
    stream.Close(CloseMode::kAbort);
    return Outcome::kDrop;
  }
  return exchange.Finish() ? Outcome::kKeepAlive : Outcome::kClose;
}

}  // namespace

void ServeConnection(ServerImpl& server, ConnEntry& entry) {
  const ServerOptions& o = server.options();
  Stream& stream = *entry.stream;

  std::optional<TLSState> tls;
  if (stream.is_tls()) {
    if (auto hs = stream.Handshake(After(Now(), o.read_header_timeout)); !hs) {
      server.log().Warn(format::Sprintf("http: TLS handshake error from %s: %v",
                                        stream.remote_addr(), hs.error()));
      stream.Close(CloseMode::kAbort);
      return;
    }
    tls = stream.tls_state();
  }

  auto [conn_ctx, conn_cancel] = ctx::WithCancel(server.base_context());
  RequestReader reader(stream, o.max_header_bytes);
  for (bool first = true;; first = false) {
    if (!first) {
      if (!server.EnterIdle(entry)) {
        stream.Close(CloseMode::kNotify);
        break;
      }
      stream.SetReadDeadline(After(Now(), o.idle_timeout));
      if (!reader.WaitForData()) {
        stream.Close(CloseMode::kNotify);
        break;
      }
    }
    const SteadyTime head_start = Now();
    stream.SetReadDeadline(
        std::min(After(head_start, o.read_header_timeout), After(head_start, o.read_timeout)));
    auto head = reader.ReadHead();
    if (!head) {
      if (head.error().status != 0) {
        Refuse(stream, o, head.error().status, head.error().detail);
      } else {
        stream.Close(CloseMode::kNotify);
      }
      break;
    }
    server.EnterActive(entry);
    stream.SetReadDeadline(After(head_start, o.read_timeout));
    stream.SetWriteDeadline(After(Now(), o.write_timeout));

    const Outcome outcome = ServeRequest(server, entry, reader, std::move(*head), tls, conn_ctx);
    if (outcome == Outcome::kHijacked || outcome == Outcome::kDrop) break;
    if (outcome == Outcome::kClose) {
      stream.Close(CloseMode::kLinger, kLinger);
      break;
    }
  }
  conn_cancel();
}

}  // namespace kalvento::httpx::srv
