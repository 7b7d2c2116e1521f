#pragma once

// Internal to the server's .cc files: one request/answer exchange on a
// connection. It backs the request Body and the ResponseWriter the handler
// gets, frames the answer (Content-Length when the handler wrote everything
// before returning, chunked otherwise; nothing for HEAD), sends
// "100 Continue" on the first body read when asked for, enforces the body
// limit and decides whether the connection can serve another request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/httpx/server_reader.h"
#include "internal/platform/httpx/server_stream.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpx::srv {

struct ExchangeFacts {
  bool head_method = false;
  bool http11 = true;
  // The client asked to close after this answer (or spoke HTTP/1.0 without
  // keep-alive).
  bool wants_close = false;
  bool expect_continue = false;
  bool has_body = false;
  // Declared body length; -1 when unknown (chunked).
  std::int64_t declared_length = 0;
  // Body limit; -1 for none.
  std::int64_t body_limit = -1;
  // The handler runs on the connection's I/O thread, which must not wait for
  // the connection: the answer is kept whole for the end.
  bool on_io_thread = false;
};

struct ExchangeHooks {
  // Whether the server stopped keeping connections alive (shutting down).
  std::function<bool()> keep_alives_off;
  // The body was read to its end (runs once, under the body lock).
  std::function<void()> on_body_done;
  // The handler took the connection over.
  std::function<void()> on_hijack;
};

class Exchange {
 public:
  Exchange(std::shared_ptr<Stream> stream, RequestReader& reader, ExchangeFacts facts,
           ExchangeHooks hooks, const logx::Logger& log);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The request body.
  errs::Result<std::size_t> ReadBody(std::span<char> out);
  void CloseBody();
  // A chunked body whose chunk sizes announce more than limit bytes in all
  // is refused as too large as soon as the size passes it.
  void LimitBody(std::int64_t limit);

  // The answer.
  Header& header() { return header_; }
  void WriteHeader(int status);
  errs::Result<std::size_t> Write(std::string_view data);
  // Write of bytes handed over: kept as they are when nothing is waiting to
  // be sent, and never split into chunks here, so that an answer the
  // handler finishes with them goes out framed by its length.
  errs::Result<std::size_t> WriteOwned(std::string data);
  // Write of shared immutable bytes: held by reference while nothing else
  // is waiting to be sent, so that an answer the handler finishes with them
  // goes out from the shared bytes themselves, framed by their length.
  errs::Result<std::size_t> WriteShared(std::shared_ptr<const std::string> data);
  errs::Result<void> Flush();
  // See Finisher.
  void FinishNow();
  errs::Result<std::unique_ptr<Conn>> Hijack();
  errs::Result<void> SetReadDeadline(SteadyTime t);
  errs::Result<void> SetWriteDeadline(SteadyTime t);

  // After the handler returned: reads away what is left of a small body and
  // completes the answer, leaving its last bytes in `tail` for the
  // connection to send, followed by `shared_tail` when the answer ends with
  // shared bytes (the connection holds them until they are sent). True when
  // the connection may serve another request.
  bool Finish(std::string* tail, std::shared_ptr<const std::string>* shared_tail = nullptr);
  bool hijacked() const;
  // The handler set a status or wrote (interim answers not counted).
  bool answer_begun() const;

 private:
  void SendContinueIfExpected() KV_REQUIRES(body_mu_);
  void MarkBodyDoneLocked() KV_REQUIRES(body_mu_);
  void DealWithUnreadBodyLocked() KV_REQUIRES(body_mu_);
  void WriteHeaderLocked(int status) KV_REQUIRES(mu_);
  // The checks every body write passes, counting its n bytes as written.
  errs::Result<void> AdmitBodyLocked(std::size_t n) KV_REQUIRES(mu_);
  // Sends what the handler wrote; the final call appends it to `tail`
  // instead when given one, and leaves shared bytes to `shared_tail`.
  errs::Result<void> EmitLocked(bool final, std::string* tail = nullptr,
                                std::shared_ptr<const std::string>* shared_tail = nullptr)
      KV_REQUIRES(mu_);
  // Copies shared bytes held into pending_, before anything is added to
  // them or they go out another way.
  void UnshareLocked() KV_REQUIRES(mu_);
  // The answer's head, in a buffer with room for `then` more bytes.
  std::string BuildHeadLocked(bool final, std::size_t then = 0) KV_REQUIRES(mu_);
  void AppendHeadLocked(std::string& out, bool final, std::size_t then) KV_REQUIRES(mu_);

  std::shared_ptr<Stream> stream_;
  RequestReader& reader_;
  const ExchangeFacts facts_;
  ExchangeHooks hooks_;
  const logx::Logger& log_;
  std::atomic<bool> close_after_{false};

  // Body side; taken before mu_ where both are needed.
  sync::Mutex body_mu_;
  std::int64_t body_read_ KV_GUARDED_BY(body_mu_) = 0;
  bool body_complete_ KV_GUARDED_BY(body_mu_) = false;
  bool body_closed_ KV_GUARDED_BY(body_mu_) = false;
  bool too_large_ KV_GUARDED_BY(body_mu_) = false;
  bool continue_sent_ KV_GUARDED_BY(body_mu_) = false;
  errs::Error body_err_ KV_GUARDED_BY(body_mu_);

  // Answer side.
  mutable sync::Mutex mu_;
  Header header_ KV_GUARDED_BY(mu_);
  Header sent_header_ KV_GUARDED_BY(mu_);  // the handler's header as of the final WriteHeader
  int status_ KV_GUARDED_BY(mu_) = 0;
  bool wrote_header_ KV_GUARDED_BY(mu_) = false;  // final status decided
  bool header_sent_ KV_GUARDED_BY(mu_) = false;   // head on the wire
  bool continue_done_ KV_GUARDED_BY(mu_) = false;
  bool chunked_ KV_GUARDED_BY(mu_) = false;
  bool hijacked_ KV_GUARDED_BY(mu_) = false;
  std::int64_t declared_cl_ KV_GUARDED_BY(mu_) = -1;
  std::int64_t written_ KV_GUARDED_BY(mu_) = 0;
  std::string pending_ KV_GUARDED_BY(mu_);  // body bytes not yet sent
  // Instead of pending_ (then empty): shared body bytes not yet sent.
  std::shared_ptr<const std::string> shared_ KV_GUARDED_BY(mu_);
  errs::Error write_err_ KV_GUARDED_BY(mu_);
};

// The request body handed to handlers.
class ServerBody final : public Body {
 public:
  explicit ServerBody(Exchange& x) : x_(x) {}
  errs::Result<std::size_t> Read(std::span<char> buffer) override { return x_.ReadBody(buffer); }
  void Close() override { x_.CloseBody(); }
  void LimitTo(std::int64_t limit) override { x_.LimitBody(limit); }

 private:
  Exchange& x_;
};

// The response writer handed to handlers, with its capabilities.
class ServerWriter final : public ResponseWriter,
                           public Flusher,
                           public Hijacker,
                           public Finisher,
                           public DeadlineSetter {
 public:
  explicit ServerWriter(Exchange& x) : x_(x) {}
  Header& header() override { return x_.header(); }
  void WriteHeader(int status) override { x_.WriteHeader(status); }
  errs::Result<std::size_t> Write(std::string_view data) override { return x_.Write(data); }
  errs::Result<std::size_t> WriteOwned(std::string data) override {
    return x_.WriteOwned(std::move(data));
  }
  errs::Result<std::size_t> WriteShared(std::shared_ptr<const std::string> data) override {
    return x_.WriteShared(std::move(data));
  }
  errs::Result<void> FlushError() override { return x_.Flush(); }
  errs::Result<std::unique_ptr<Conn>> Hijack() override { return x_.Hijack(); }
  void FinishNow() override { x_.FinishNow(); }
  errs::Result<void> SetWriteDeadline(std::chrono::steady_clock::time_point t) override {
    return x_.SetWriteDeadline(t);
  }
  errs::Result<void> SetReadDeadline(std::chrono::steady_clock::time_point t) override {
    return x_.SetReadDeadline(t);
  }
  WriterCapabilities Capabilities() override {
    return {.flusher = this, .hijacker = this, .finisher = this, .deadlines = this};
  }

 private:
  Exchange& x_;
};

// The fields the server frames or adds, as found among a handler's.
struct AnswerFields {
  bool content_length = false;
  bool date = false;
  std::string_view connection;  // the first Connection value
};
AnswerFields FindAnswerFields(const Header& h);

// What the server changes in a handler's fields when it sends them.
// Transfer-Encoding is always the server's: the handler's is dropped.
struct HeadEdits {
  // Content-Length set to this (in place of the first, or added).
  std::optional<std::size_t> content_length;
  bool chunked = false;  // "Transfer-Encoding: chunked" added
  // kClose: every Connection dropped, "close" added for HTTP/1.1;
  // kKeepAlive: Connection set to "keep-alive".
  enum class Connection { kAsIs, kClose, kKeepAlive } connection = Connection::kAsIs;
  bool date = false;  // Date added
};
// Appends the status line, the handler's fields with the edits and the
// blank line in one pass, leaving room for `then` more bytes: the same
// bytes as setting and removing the fields first, then sending them.
void AppendEditedHead(std::string& out, bool http11, int status, const Header& h,
                      const HeadEdits& edits, std::size_t then);

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string HTTPDate(std::chrono::system_clock::time_point t);
// HTTPDate of now, formatted once per second (per thread).
const std::string& CurrentHTTPDate();

// The raw answer the server sends when it cannot read a request:
// "HTTP/1.1 431 Request Header Fields Too Large" with a text body.
std::string FailureAnswer(int status, std::string_view detail);

}  // namespace kalvento::httpx::srv
