// The life of one accepted connection: TLS handshake, then requests one
// after the other (keep-alive). Reading heads and writing the end of each
// answer happen on the connection's I/O thread; each handler runs on a
// worker, so a request costs two hand-offs.

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/platform/format/format.h"
#include "internal/platform/httpx/server_impl.h"
#include "internal/platform/httpx/server_reader.h"
#include "internal/platform/httpx/server_response.h"

// g++ 12 wrongly pairs the coroutine frame's own operator delete with the
// global operator new when it inlines a coroutine; the frames are allocated
// and freed by Asio's matching pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kalvento::httpx::srv {

namespace asio = boost::asio;

namespace {

// How long a closing connection keeps reading what the client still sends,
// so that the answer is not lost to a reset.
constexpr auto kLinger = std::chrono::milliseconds(500);
// An idle connection keeps at most this much of its last answer's buffer.
constexpr std::size_t kKeptAnswerBytes = 16 * 1024;

enum class Outcome { kKeepAlive, kClose, kDrop, kHijacked };

SteadyTime Now() { return std::chrono::steady_clock::now(); }

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A coroutine step over a Stream's asynchronous call: `start` gets the
// completion to hand it.
template <class Start>
asio::awaitable<errs::Error> Step(Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(errs::Error)>(
      [start = std::move(start)](auto handler) mutable {
        start(
            Done([h = std::move(handler)](errs::Error e) mutable { std::move(h)(std::move(e)); }));
      },
      asio::use_awaitable);
}

asio::awaitable<void> CloseAsync(Stream& stream, CloseMode mode,
                                 std::chrono::milliseconds linger = {}) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&stream, mode, linger](auto handler) mutable {
        stream.AsyncClose(mode, linger, [h = std::move(handler)]() mutable { std::move(h)(); });
      },
      asio::use_awaitable);
}

// Runs `work` on a worker and resumes on the connection's I/O thread.
template <class Work>
asio::awaitable<void> OnWorker(WorkerPool& pool, Work& work) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&pool, &work](auto handler) mutable {
        pool.Submit([&work, h = std::move(handler)]() mutable {
          work();
          // To the handler's own executor: the connection's I/O thread.
          asio::post(std::move(h));
        });
      },
      asio::use_awaitable);
}

asio::awaitable<void> Refuse(Stream& stream, const ServerOptions& o, int status,
                             std::string_view detail) {
  stream.SetWriteDeadline(After(Now(), o.write_timeout));
  const std::string answer = FailureAnswer(status, detail);
  co_await Step([&](Done d) { stream.AsyncWrite(answer, std::move(d)); });
  co_await CloseAsync(stream, CloseMode::kLinger, kLinger);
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

// A request whose head the server accepts, with its parsed target.
struct Accepted {
  RequestHead head;
  Target target;
  bool expect_continue = false;
};

// The checks on a head that need no handler; the refusal when one fails.
std::expected<Accepted, HeadFailure> Accept(RequestHead head) {
  if (head.version == 11 && head.host_fields == 0) {
    return std::unexpected(HeadFailure{400, "missing required Host header"});
  }
  if (head.host_fields > 1) return std::unexpected(HeadFailure{400, "too many Host headers"});
  auto target = ParseTarget(head.target);
  if (!target) return std::unexpected(HeadFailure{400, "malformed request target"});
  bool expect_continue = false;
  if (const std::string_view expect = head.header.Find("Expect"); !expect.empty()) {
    if (!EqualFold(expect, "100-continue")) return std::unexpected(HeadFailure{417, ""});
    expect_continue = head.version == 11 && head.has_body;
  }
  return Accepted{std::move(head), std::move(*target), expect_continue};
}

// Runs the handler for one request, on a worker. The last bytes of the
// answer are left in `tail` for the connection to send, then `shared_tail`
// when the answer ends with shared bytes.
Outcome ServeRequest(ServerImpl& server, ConnEntry& entry, RequestReader& reader, Accepted in,
                     std::optional<TLSState>& tls, const ctx::Context& conn_ctx, bool on_io_thread,
                     std::string& tail, std::shared_ptr<const std::string>& shared_tail) {
  const ServerOptions& o = server.options();
  Stream& stream = *entry.stream;
  RequestHead& head = in.head;

  Request req;
  req.method = std::move(head.method);
  req.target = std::move(head.target);
  req.url = std::move(in.target);
  req.proto = head.version == 11 ? "HTTP/1.1" : "HTTP/1.0";
  req.host = head.header.Find("Host");
  head.header.Del("Host");
  req.header = std::move(head.header);
  req.content_length =
      head.chunked ? -1 : static_cast<std::int64_t>(head.content_length.value_or(0));
  req.remote_addr = stream.remote_addr();
  // Lent to the request rather than copied, and taken back after it.
  req.tls = std::move(tls);
  auto [req_ctx, req_cancel] = ctx::WithCancelHeld(conn_ctx);
  req.context = req_ctx;
  req.runs_inline = on_io_thread;

  ExchangeFacts facts;
  facts.head_method = req.method == "HEAD";
  facts.http11 = head.version == 11;
  facts.wants_close = !head.keep_alive;
  facts.expect_continue = in.expect_continue;
  facts.has_body = head.has_body;
  facts.declared_length = req.content_length;
  facts.body_limit = o.body_limit ? o.body_limit(req.method, req.url.path) : -1;
  facts.on_io_thread = on_io_thread;

  // The client counts as gone when the connection ends after the whole body
  // arrived (bytes of a next request already there prove it is not): a
  // client that hangs up shows no more than the end of its sending.
  // Runs within this frame only: the stream keeps a copy of the callback.
  // Made only for a watch (an answer from memory has none).
  std::shared_ptr<std::atomic<bool>> gone;
  auto watch = [&stream, &reader, &req_cancel, &gone] {
    if (reader.has_buffered()) return;
    if (gone == nullptr) gone = std::make_shared<std::atomic<bool>>(false);
    stream.Watch([gone, cancel = req_cancel] {
      gone->store(true);
      cancel();
    });
  };
  ExchangeHooks hooks;
  hooks.keep_alives_off = [&server] { return server.KeepAlivesOff(); };
  // By reference: the exchange ends before this frame does.
  hooks.on_body_done = [&watch] { watch(); };
  hooks.on_hijack = [&server, &entry] { server.MarkHijacked(entry); };

  Exchange exchange(entry.stream, reader, facts, std::move(hooks), server.log());
  ServerWriter writer(exchange);
  if (head.has_body) {
    req.body = std::make_unique<ServerBody>(exchange);
    req.body->LimitTo(facts.body_limit);
  } else if (!on_io_thread) {
    // A handler that cannot block needs no watch for the client leaving.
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
  reader.Recycle(std::move(req.header));
  tls = std::move(req.tls);
  // A handler that took the facts away leaves them to be read again.
  if (stream.is_tls() && (!tls || tls->version.empty())) tls = stream.tls_state();
  if (exchange.hijacked()) return Outcome::kHijacked;
  // A handler that gave up because its client left has no answer: closing
  // says so, where completing the exchange would report success to a client
  // that only shut its side for sending and still reads.
  if (drop || (gone != nullptr && gone->load() && !exchange.answer_begun())) {
    stream.Close(CloseMode::kAbort);
    return Outcome::kDrop;
  }
  return exchange.Finish(&tail, &shared_tail) ? Outcome::kKeepAlive : Outcome::kClose;
}

asio::awaitable<void> ServeConnection(ServerImpl& server, std::shared_ptr<ConnEntry> entry) {
  const ServerOptions& o = server.options();
  Stream& stream = *entry->stream;

  std::optional<TLSState> tls;
  if (stream.is_tls()) {
    const errs::Error err = co_await Step(
        [&](Done d) { stream.AsyncHandshake(After(Now(), o.read_header_timeout), std::move(d)); });
    if (err) {
      server.log().Warn(
          format::Sprintf("http: TLS handshake error from %s: %v", stream.remote_addr(), err));
      stream.Close(CloseMode::kAbort);
      co_return;
    }
    tls = stream.tls_state();
  }

  auto [conn_ctx, conn_cancel] = ctx::WithCancel(server.base_context());
  RequestReader reader(stream, o.max_header_bytes,
                       [&server](std::size_t n) { server.memory_return().NoteFreed(n); });
  // The part of the head being read drawn from the server's budget.
  std::size_t charged = 0;
  const auto charge = [&]() -> bool {
    const std::size_t held = reader.buffered_bytes();
    const std::size_t want =
        held > HeadBudget::kOwnHeadBytes ? held - HeadBudget::kOwnHeadBytes : 0;
    if (want <= charged) return true;
    if (!server.head_budget().Take(want - charged)) return false;
    charged = want;
    return true;
  };
  std::string tail;
  // Held here until the connection has sent them: the handler and the
  // cache that shared them may let go of theirs meanwhile.
  std::shared_ptr<const std::string> shared_tail;
  for (bool first = true;; first = false) {
    if (!first) {
      reader.TakeFrom(stream);  // what the client-gone watch read meanwhile
      if (!server.EnterIdle(*entry, reader.has_buffered())) {
        co_await CloseAsync(stream, CloseMode::kNotify);
        break;
      }
      stream.SetReadDeadline(After(Now(), o.idle_timeout));
      if (!reader.has_buffered()) {
        const errs::Error err = co_await Step([&](Done d) { stream.AsyncWaitData(std::move(d)); });
        if (err) {
          co_await CloseAsync(stream, CloseMode::kNotify);
          break;
        }
        reader.TakeFrom(stream);
      }
    }
    const SteadyTime head_start = Now();
    stream.SetReadDeadline(
        std::min(After(head_start, o.read_header_timeout), After(head_start, o.read_timeout)));
    reader.BeginHead();
    std::expected<RequestHead, HeadFailure> head = std::unexpected(HeadFailure{});
    for (;;) {
      if (!charge()) {
        head = std::unexpected(HeadFailure{431, "too many large request heads at once"});
        break;
      }
      if (auto step = reader.ParseHead()) {
        head = std::move(*step);
        break;
      }
      const errs::Error err = co_await Step([&](Done d) { stream.AsyncWaitData(std::move(d)); });
      if (err) break;
      reader.TakeFrom(stream);
    }
    server.head_budget().Give(charged);
    charged = 0;
    std::expected<Accepted, HeadFailure> accepted =
        head ? Accept(std::move(*head)) : std::unexpected(head.error());
    if (!accepted) {
      if (accepted.error().status != 0) {
        co_await Refuse(stream, o, accepted.error().status, accepted.error().detail);
      } else {
        co_await CloseAsync(stream, CloseMode::kNotify);
      }
      break;
    }
    server.EnterActive(*entry);
    stream.SetReadDeadline(After(head_start, o.read_timeout));
    stream.SetWriteDeadline(After(Now(), o.write_timeout));

    // The client-gone watch of a request without a body needs a read in
    // flight while the handler runs: started here, it costs no extra hand-off
    // from the worker back to this thread.
    const bool on_io_thread = !accepted->head.has_body && o.runs_inline &&
                              o.runs_inline(accepted->head.method, accepted->target.path);
    if (!on_io_thread && !accepted->head.has_body && !reader.has_buffered()) stream.ReadAhead();
    tail.clear();
    Outcome outcome = Outcome::kDrop;
    auto work = [&] {
      try {
        outcome = ServeRequest(server, *entry, reader, std::move(*accepted), tls, conn_ctx,
                               on_io_thread, tail, shared_tail);
      } catch (...) {
        // Handler failures are dealt with inside; anything reaching here is
        // the server's own fault, and the connection is simply dropped.
        server.log().Warn(format::Sprintf("http: connection %s failed: %v", stream.remote_addr(),
                                          errs::FromCurrentException()));
        stream.Close(CloseMode::kAbort);
        outcome = Outcome::kDrop;
      }
    };
    if (on_io_thread) {
      work();
    } else {
      co_await OnWorker(server.workers(), work);
    }
    if (outcome == Outcome::kHijacked || outcome == Outcome::kDrop) break;
    // Most answers end in one record the socket takes at once: written
    // straight away, they cost no suspension of this coroutine.
    if (!tail.empty() && !stream.TryWrite(tail)) {
      const errs::Error err = co_await Step([&](Done d) { stream.AsyncWrite(tail, std::move(d)); });
      if (err) {
        stream.Close(CloseMode::kAbort);
        break;
      }
    }
    if (shared_tail != nullptr) {
      const std::string_view body = *shared_tail;
      if (!stream.TryWrite(body)) {
        const errs::Error err =
            co_await Step([&](Done d) { stream.AsyncWrite(body, std::move(d)); });
        if (err) {
          stream.Close(CloseMode::kAbort);
          break;
        }
      }
      shared_tail.reset();
    }
    // The answer buffer serves the next answer too, unless a large one
    // grew it.
    if (tail.capacity() > kKeptAnswerBytes) std::string().swap(tail);
    if (outcome == Outcome::kClose) {
      co_await CloseAsync(stream, CloseMode::kLinger, kLinger);
      break;
    }
  }
  conn_cancel();
}

}  // namespace

void StartConnection(ServerImpl& server, std::shared_ptr<ConnEntry> entry, asio::io_context& ioc) {
  const std::uint64_t id = entry->id;
  std::shared_ptr<Stream> stream = entry->stream;
  asio::co_spawn(ioc, ServeConnection(server, std::move(entry)),
                 [self = server.shared_from_this(), id, stream](std::exception_ptr e) {
                   if (e) {
                     errs::Error err;
                     try {
                       std::rethrow_exception(e);
                     } catch (...) {
                       err = errs::FromCurrentException();
                     }
                     self->log().Warn(format::Sprintf("http: connection %s failed: %v",
                                                      stream->remote_addr(), err));
                     stream->Close(CloseMode::kAbort);
                   }
                   self->ConnectionDone(id);
                 });
}

}  // namespace kalvento::httpx::srv
