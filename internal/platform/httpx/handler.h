#pragma once

// The transport-free handler model shared by the TLS server, the in-process
// window bridge and tests: a Request, a ResponseWriter that names its
// optional capabilities, Handler and Middleware.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/header.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::httpx {

// Reported by a body read past its limit; the server closes the connection
// after the answer.
inline const errs::Error kErrBodyTooLarge = errs::New("http: request body too large");
// A capability that no writer on the chain offers.
inline const errs::Error kErrNotSupported = errs::New("feature not supported");
// Writing after the connection was taken over, or after the client left.
inline const errs::Error kErrHijacked = errs::New("http: connection has been hijacked");

// A request body, read as a stream. Read returns 0 at the end.
class Body {
 public:
  virtual ~Body() = default;
  virtual errs::Result<std::size_t> Read(std::span<char> buffer) = 0;
  virtual void Close() {}
  // Says that its reader takes at most limit bytes of the body in all. A
  // body that learns sizes before the bytes (a chunk's announced size) may
  // then refuse one past the limit at once with kErrBodyTooLarge instead of
  // waiting for its bytes; reads within the limit are unchanged.
  virtual void LimitTo(std::int64_t limit) { (void)limit; }
};

// A body over bytes already in memory (in-process calls, tests).
std::unique_ptr<Body> StringBody(std::string data);
// Reads a body to its end (up to `limit` bytes, else kErrBodyTooLarge).
errs::Result<std::string> ReadAll(Body& body, std::size_t limit = SIZE_MAX);
// Reads at most `limit` bytes of a body; whatever lies beyond stays unread.
errs::Result<std::string> ReadUpTo(Body& body, std::size_t limit);

// The request target as a parsed URL: `path` decoded ("/api/v1/orders/a b"),
// `raw_path` the escaped form when it differs from the default escaping,
// `raw_query` without "?"; EscapedPath() gives the escaped path.
using Target = urlx::URL;
// Parses a request target: origin form ("/a/b?x=1"), absolute form
// ("http://h/a") or "*". A "#" stays part of the path or query.
errs::Result<Target> ParseTarget(std::string_view target);

// Query parameters: name -> values in order (sorted by name).
using Values = urlx::Values;
// Parses "a=1&b=2&a=3" (form-urlencoded; "+" is a blank). Malformed pairs are
// skipped; the fault met is returned besides the values.
using urlx::ParseQuery;

struct TLSState {
  std::string version;       // "TLSv1.3"
  std::string cipher_suite;  // OpenSSL name
  std::string server_name;   // SNI the client sent
  // DER certificates the client presented, leaf first.
  std::vector<std::string> peer_certificates;
};

struct Request {
  std::string method;  // as received ("GET", "PROPFIND", ...)
  std::string target;  // request target as received
  Target url;
  std::string proto = "HTTP/1.1";
  Header header;
  std::string host;  // Host header (or the target's authority)
  // Declared length; -1 when unknown (chunked), 0 when there is no body.
  std::int64_t content_length = 0;
  std::unique_ptr<Body> body;  // null when there is no body
  std::string remote_addr;     // "ip:port" of the peer
  std::optional<TLSState> tls;
  // Ends when the client goes away (after the body was read), when the
  // server shuts down hard or when the handler returns.
  ctx::Context context;
  // Set by the server when the handler runs on the connection's I/O thread
  // because ServerOptions::runs_inline said it waits on nothing: no other
  // request waits on its thread meanwhile.
  bool runs_inline = false;
  // Set by ServeMux: the text of the pattern that serves the request ("" for
  // none) and the values of its named wildcards.
  std::string pattern;
  std::map<std::string, std::string> path_values;

  // The value of a wildcard of the matched pattern, "" when there is none.
  std::string PathValue(std::string_view name) const;
  void SetPathValue(std::string_view name, std::string_view value);
  // The parsed query of the target; malformed pairs are left out.
  Values Query() const;
  // The value of the first valid cookie of that name in the Cookie header
  // lines; none for an empty name. A view into the header, valid while the
  // header is left unchanged.
  std::optional<std::string_view> Cookie(std::string_view name) const;
  // Every valid cookie of the Cookie header lines as (name, value), in order.
  // Pairs are split at ";" and trimmed; a pair whose name is not a token, or
  // whose value holds a double quote, ";", a backslash or a control byte, is
  // skipped. One pair of surrounding double quotes is removed from a value.
  std::vector<std::pair<std::string, std::string>> Cookies() const;
};

class ResponseWriter;

// Optional capabilities of a writer, beyond writing. A writer names the ones
// it offers in Capabilities() (below); nothing finds them by their type.
class Flusher {
 public:
  virtual ~Flusher() = default;
  virtual errs::Result<void> FlushError() = 0;
};
// A raw, taken-over connection.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual errs::Result<std::size_t> Read(const ctx::Context& c, std::span<char> buffer) = 0;
  virtual errs::Result<std::size_t> Write(const ctx::Context& c, std::string_view data) = 0;
  virtual void Close() = 0;
};
class Hijacker {
 public:
  virtual ~Hijacker() = default;
  // Hands the connection over; bytes the server had buffered come first
  // from Read.
  virtual errs::Result<std::unique_ptr<Conn>> Hijack() = 0;
};
// The answer written so far is the whole answer: it goes out framed by its
// length without the caller waiting for the connection to take it, and the
// connection closes after it. For code answering in place of a handler that
// is still running (a budget's timer), which must not wait for a slow client.
class Finisher {
 public:
  virtual ~Finisher() = default;
  virtual void FinishNow() = 0;
};
class DeadlineSetter {
 public:
  virtual ~DeadlineSetter() = default;
  virtual errs::Result<void> SetWriteDeadline(std::chrono::steady_clock::time_point t) = 0;
  virtual errs::Result<void> SetReadDeadline(std::chrono::steady_clock::time_point t) = 0;
};
// Writers of the API core note the fault code of a problem answer and that a
// request ended only by the client's cancellation.
class ErrorCodeNoter {
 public:
  virtual ~ErrorCodeNoter() = default;
  virtual void NoteErrorCode(std::string_view code) = 0;
  // The failure behind a server-side fault (500 and above), for the one
  // line the request gets in the log.
  virtual void NoteErrorCause(std::string_view) {}
};
// A writer that may answer in place of a handler still running (a budget's
// timeout) tells whether it did: whatever the handler writes after that,
// a failure of its own included, reaches nobody.
class AnsweredInPlace {
 public:
  virtual ~AnsweredInPlace() = default;
  virtual bool AnsweredWithoutHandler() const = 0;
};
class CancellationNoter {
 public:
  virtual ~CancellationNoter() = default;
  virtual void NoteRequestCancellation() = 0;
};

// The optional capabilities a writer offers, each null when it offers none
// of that kind.
struct WriterCapabilities {
  Flusher* flusher = nullptr;
  Hijacker* hijacker = nullptr;
  Finisher* finisher = nullptr;
  DeadlineSetter* deadlines = nullptr;
  ErrorCodeNoter* error_codes = nullptr;
  AnsweredInPlace* answered_in_place = nullptr;
  CancellationNoter* cancellations = nullptr;
  // The writer that takes the notes a layer above defines about a request
  // (who made it, which route served it). That layer recognises its own
  // writer here by its exact type; httpx only carries it along.
  ResponseWriter* note_taker = nullptr;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Headers of the answer; changes after WriteHeader have no effect.
  virtual Header& header() = 0;
  // Sends the status line and headers. 1xx codes other than 101 may be sent
  // before the final one; a second final status is ignored.
  virtual void WriteHeader(int status) = 0;
  // Writes body bytes, sending status 200 first when none was sent.
  virtual errs::Result<std::size_t> Write(std::string_view data) = 0;
  // Like Write, for bytes the caller hands over: a writer may keep them
  // without a copy. Wrappers that only pass writes on pass these on too;
  // any other writer copies them as Write does.
  virtual errs::Result<std::size_t> WriteOwned(std::string data) { return Write(data); }
  // Like Write, for immutable bytes shared with others (a kept answer sent
  // to many clients at once): a writer may hold the reference until the
  // bytes are sent instead of copying them. Wrappers that only pass writes
  // on pass these on too; any other writer copies them as Write does.
  virtual errs::Result<std::size_t> WriteShared(std::shared_ptr<const std::string> data) {
    return Write(*data);
  }
  // What this writer offers beyond writing. Every writer answers for itself:
  // a wrapper answers what the writer it wraps offers, with itself in place
  // of the ones it handles and without the ones it must not pass on (a
  // buffering wrapper hides flushing), so a capability is never lost to a
  // wrapper that forgot it.
  virtual WriterCapabilities Capabilities() = 0;
};

// The response-control facility: reaches a capability the writer names, or
// reports kErrNotSupported.
errs::Result<void> Flush(ResponseWriter& w);
errs::Result<std::unique_ptr<Conn>> Hijack(ResponseWriter& w);
errs::Result<void> SetWriteDeadline(ResponseWriter& w, std::chrono::steady_clock::time_point t);
errs::Result<void> SetReadDeadline(ResponseWriter& w, std::chrono::steady_clock::time_point t);

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// Thrown by a handler to make the server drop the connection without an
// answer (and without logging a panic).
struct AbortHandler {};

// Reason texts of status codes ("Not Found"); "" for unknown codes.
std::string_view StatusText(int status);

}  // namespace kalvento::httpx
