/*
 * Builds a small HTTP handler chain whose routes each trigger one convention, the server options
 * to serve it, and a raw TLS client to drive it. A request passes panic recovery, request id
 * adoption, the Retry-After guard and the body guard before Route picks a handler or refuses it.
 * Probe is the state shared between handlers and test: the recovery observer and the slow route
 * write to it, and the test reads it under the same mutex. On the client, Handshake must succeed
 * before Send or the read calls, since it creates the SSL object they use.
 */
#include "internal/httpapi/httpapitest/chaintest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <string>
#include <utility>

#include "agentkit/httpresponse/request_id.h"
#include "agentkit/httpserver/recover.h"
#include "internal/httpapi/body/guard.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/response/retry_after.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpapi::chaintest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Status {
  std::string status;
  // The field table is a function-local static, so it is built once on first use, and C++ makes
  // that initialisation safe when several requests arrive together.
  static const jsonx::Fields<Status>& JsonFields() {
    static const jsonx::Fields<Status> fields{jsonx::Field<&Status::status>("status")};
    return fields;
  }
};

struct Label {
  std::string pzn;
  std::int64_t copies = 0;
  static const jsonx::Fields<Label>& JsonFields() {
    static const jsonx::Fields<Label> fields{jsonx::Field<&Label::pzn>("pzn"),
                                             jsonx::Field<&Label::copies>("copies")};
    return fields;
  }
};

struct Upload {
  std::string data;
  static const jsonx::Fields<Upload>& JsonFields() {
    static const jsonx::Fields<Upload> fields{jsonx::Field<&Upload::data>("data")};
    return fields;
  }
};

struct Received {
  std::int64_t bytes = 0;
  static const jsonx::Fields<Received>& JsonFields() {
    static const jsonx::Fields<Received> fields{jsonx::Field<&Received::bytes>("bytes")};
    return fields;
  }
};

// The one raw-body rule of the API: the avatar upload.
std::vector<body::RawPolicy> RawPolicies() {
  // No route is registered for this path, so a PUT that the body guard lets through ends in
  // Route's resource.not_found answer. The policy can thus be tested without an upload handler.
  return {body::RawPolicy{.method = "PUT",
                          .path = "/api/v1/account/avatar",
                          .max_bytes = 2097152,
                          .media_types = {"application/octet-stream", "image/*"},
                          .too_large_code = "media.too_large",
                          .media_type_after_authentication = true}};
}

httpx::Middleware AdoptRequestIDs() {
  return [](httpx::Handler next) -> httpx::Handler {
    return [next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      agentkit::httpresponse::AdoptRequestID(w, r);
      next(w, r);
    };
  };
}

// Applies the middlewares so that the first is the outermost.
httpx::Handler Wrap(httpx::Handler inner, const std::vector<httpx::Middleware>& steps) {
  // Walks the list backwards because each step wraps what has been built so far. With steps {A,
  // B}, B wraps inner first and A then wraps B, so a request meets A, B, inner.
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) inner = (*it)(std::move(inner));
  return inner;
}

std::chrono::milliseconds QueryMillis(const httpx::Request& r) {
  const std::string text = r.Query().Get("ms");
  long long ms = 0;
  // The parse result is ignored on purpose of the default: empty, non-numeric or overflowing text
  // leaves ms at 0, and trailing characters are dropped, so "250x" gives 250.
  std::from_chars(text.data(), text.data() + text.size(), ms);
  return std::chrono::milliseconds(ms);
}

}  // namespace

void FailBeforeAnswer(httpx::ResponseWriter& w, httpx::Request&) {
  w.header().Set("Content-Type", "text/plain");
  // Thrown before any status or body is written, so the recovery's answer callback still has an
  // unstarted response to fill.
  throw errs::Panic(std::string(kBoomMessage));
}

void FailAfterAnswerStarted(httpx::ResponseWriter& w, httpx::Request&) {
  w.header().Set("Content-Type", "text/plain");
  w.WriteHeader(200);
  errs::Discard(w.Write("partial"));  // a failed write shows as a broken answer too
  // On the wire, so that the client sees an answer begin and break off.
  errs::Discard(httpx::Flush(w));
  throw errs::Panic(std::string(kBrokenMessage));
}

void Probe::Observe(const agentkit::httpserver::PanicDiagnostic& d) {
  sync::MutexLock lock(mu_);
  panics_.push_back(d);
}

std::vector<agentkit::httpserver::PanicDiagnostic> Probe::Panics() const {
  sync::MutexLock lock(mu_);
  // Returns a copy made under the lock, so the caller can inspect it while other requests keep
  // reporting.
  return panics_;
}

void Probe::SlowEntered() {
  sync::MutexLock lock(mu_);
  ++slow_entered_;
  // Wakes all waiters because they may wait for different counts. SlowCut has no such call: the
  // wait predicate reads only slow_entered_.
  cv_.NotifyAll();
}

void Probe::SlowCut() {
  sync::MutexLock lock(mu_);
  ++slow_cut_;
}

bool Probe::WaitSlowEntered(int n, std::chrono::milliseconds wait) {
  sync::MutexLock lock(mu_);
  // The count only grows, so requests that entered before this call also count towards n. Pass the
  // running total, not the number of new entries.
  return cv_.WaitFor(lock, wait, [&]() KV_REQUIRES(mu_) { return slow_entered_ >= n; });
}

int Probe::slow_cut() const {
  sync::MutexLock lock(mu_);
  return slow_cut_;
}

Chain::Chain(logx::Logger log) {
  mux_.HandleFunc("GET " + std::string(kHealthPath), [](httpx::ResponseWriter& w, httpx::Request&) {
    response::JSON(w, 200, Status{"ok"});
  });
  mux_.HandleFunc("POST " + std::string(kLabelsPath),
                  [](httpx::ResponseWriter& w, httpx::Request& r) {
                    Label label;
                    // When decoding fails, the handler writes nothing further.
                    if (response::DecodeJSON(w, r, label)) response::JSON(w, 200, label);
                  });
  mux_.HandleFunc("GET " + std::string(kLimitedPath),
                  [](httpx::ResponseWriter& w, httpx::Request&) {
                    response::Error(w, apperr::New("auth.rate_limited"));
                  });
  mux_.HandleFunc("GET " + std::string(kBusyPath), [](httpx::ResponseWriter& w, httpx::Request&) {
    // Must come before Error, because a header has to be set before the answer starts. The 1.5 s
    // value lies below the 60 s given to GuardRetryAfter.
    response::RetryAfter(w, 1500ms);
    response::Error(w, apperr::New("scale.busy"));
  });
  mux_.HandleFunc("POST " + std::string(kImportPath),
                  [](httpx::ResponseWriter& w, httpx::Request&) {
                    response::Error(w, apperr::New("request.unsupported_media_type"));
                  });
  mux_.HandleFunc("POST " + std::string(kUploadPath),
                  [](httpx::ResponseWriter& w, httpx::Request& r) {
                    Upload upload;
                    if (!response::DecodeJSON(w, r, upload)) return;
                    // Reports the length of the decoded string, not of the request body:
                    // {"data":"abc"} yields 3.
                    response::JSON(w, 200, Received{static_cast<std::int64_t>(upload.data.size())});
                  });
  mux_.HandleFunc("GET " + std::string(kBoomPath), FailBeforeAnswer);
  mux_.HandleFunc("GET " + std::string(kBrokenPath), FailAfterAnswerStarted);
  mux_.HandleFunc("GET " + std::string(kSlowPath),
                  [this](httpx::ResponseWriter& w, httpx::Request& r) {
                    // Recorded before the sleep, so a test can wait for entry and then end the
                    // request while the handler is still sleeping.
                    probe_.SlowEntered();
                    // A true result is the interrupted case: it is counted and nothing is written.
                    // Otherwise the full delay has passed and "done" follows.
                    if (ctx::Sleep(r.context, QueryMillis(r))) {
                      probe_.SlowCut();
                      return;
                    }
                    w.header().Set("Content-Type", "text/plain");
                    errs::Discard(w.Write("done"));  // the client may have gone
                  });

  auto observer = [this](const agentkit::httpserver::PanicDiagnostic& d) { probe_.Observe(d); };
  auto answer = [](httpx::ResponseWriter& w) { response::Error(w, apperr::New("internal.error")); };
  // The order matters. Recovery is outermost so that it encloses a throw from the later steps as
  // well as from a route, and request ids are adopted before the body guard can refuse a request.
  handler_ = Wrap([this](httpx::ResponseWriter& w, httpx::Request& r) { Route(w, r); },
                  {
                      agentkit::httpserver::RecoverWithObserver(std::move(log), observer, answer),
                      AdoptRequestIDs(),
                      response::GuardRetryAfter(60s),
                      body::Guard(RawPolicies(), response::Error),
                  });
}

// Dispatches as the API router does: a path known only with other methods is
// refused through the problem envelope, with Allow.
void Chain::Route(httpx::ResponseWriter& w, httpx::Request& r) const {
  // An empty pattern means no route matches both method and path. For example, GET on the labels
  // path finds no match, but POST is registered there, so the answer is method-not-allowed; a path
  // with no methods at all gets not-found.
  if (mux_.Lookup(r).pattern.empty()) {
    if (std::vector<std::string> methods = mux_.AllowedMethods(r); !methods.empty()) {
      response::MethodNotAllowed(w, methods);
      return;
    }
    response::Error(w, apperr::New("resource.not_found"));
    return;
  }
  mux_.ServeHTTP(w, r);
}

httpx::ServerOptions ServerOptionsFor(httpx::Handler handler,
                                      const httpx::clienttest::Certificates& certs) {
  httpx::ServerOptions o;
  o.handler = std::move(handler);
  httpx::TLSConfig tls;
  tls.certificates.push_back({certs.cert_pem, certs.key_pem});
  o.tls = tls;
  o.read_header_timeout = 500ms;
  o.body_limit = [](std::string_view method, std::string_view path) -> std::int64_t {
    // Both method and path must match for the limit to apply; -1 stands for no limit.
    return method == "POST" && path == kUploadPath ? kUploadLimit : -1;
  };
  o.error_log = logx::Logger();
  return o;
}

// --- TLS client -------------------------------------------------------------

struct TLSClient::State {
  int port = 0;
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;

  // SSL_set_fd does not hand over ownership of the descriptor, so it is closed here separately.
  // The checks allow for a handshake that stopped at any stage.
  ~State() {
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }

  // Waits for the socket as the last TLS call asked; false when the deadline
  // passed.
  bool Await(int ssl_error, Clock::time_point deadline) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast truncates, so less than one millisecond counts as expired. Returning here also
    // keeps a negative timeout from poll, which would wait without end.
    if (left <= 0) return false;
    pollfd p{fd, static_cast<short>(ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    // Error and hang-up events also give a positive result; the TLS call that follows then reports
    // the failure.
    return ::poll(&p, 1, static_cast<int>(left)) > 0;
  }
};

// Only stores the port; the socket is opened in Handshake. The signal setting applies to the whole
// process and stays after the client is gone.
TLSClient::TLSClient(int port) : state_(std::make_unique<State>()) {
  // A write to a connection the server has dropped must fail, not end the
  // test process.
  std::signal(SIGPIPE, SIG_IGN);
  state_->port = port;
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
TLSClient::~TLSClient() = default;

bool TLSClient::Handshake(std::chrono::milliseconds wait) {
  State& s = *state_;
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(s.port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connects while the socket is still blocking. It is made non-blocking afterwards so that TLS
  // calls return WANT_READ or WANT_WRITE and Await can bound the waiting.
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
  ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);

  s.ctx = SSL_CTX_new(TLS_client_method());
  if (s.ctx == nullptr) return false;
  SSL_CTX_set_min_proto_version(s.ctx, TLS1_3_VERSION);
  SSL_CTX_set_verify(s.ctx, SSL_VERIFY_NONE, nullptr);
  s.ssl = SSL_new(s.ctx);
  if (s.ssl == nullptr || SSL_set_fd(s.ssl, s.fd) != 1) return false;

  const auto deadline = Clock::now() + wait;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so a leftover entry from an earlier
    // call could make a plain retry look fatal.
    ERR_clear_error();
    const int rc = SSL_connect(s.ssl);
    if (rc == 1) return true;
    const int err = SSL_get_error(s.ssl, rc);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
    if (!s.Await(err, deadline)) return false;
  }
}

bool TLSClient::Send(std::string_view data) {
  State& s = *state_;
  const auto deadline = Clock::now() + 5s;
  while (!data.empty()) {
    ERR_clear_error();
    // After a WANT result data is unchanged, so the retry passes the same buffer and length, as
    // OpenSSL requires by default. Only a positive result moves the view forward.
    const int rc = SSL_write(s.ssl, data.data(), static_cast<int>(data.size()));
    if (rc > 0) {
      data.remove_prefix(static_cast<std::size_t>(rc));
      continue;
    }
    const int err = SSL_get_error(s.ssl, rc);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
    if (!s.Await(err, deadline)) return false;
  }
  return true;
}

std::string TLSClient::ReadSome(std::chrono::milliseconds wait) {
  State& s = *state_;
  if (closed_) return "";
  const auto deadline = Clock::now() + wait;
  char buf[16384];
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_read(s.ssl, buf, sizeof buf);
    if (rc > 0) return std::string(buf, static_cast<std::size_t>(rc));
    const int err = SSL_get_error(s.ssl, rc);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
      // Set for any result other than a retry, and never reset, so later reads return at once. A
      // timeout leaves it false, which is how callers tell silence from an ended connection.
      closed_ = true;
      return "";
    }
    if (!s.Await(err, deadline)) return "";
  }
}

std::string TLSClient::ReadUntilClosed(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  std::string out;
  while (!closed_) {
    // Each read gets only the time that remains: with a wait of 1000 ms and data after 300 ms, the
    // next read may take about 700 ms. Bytes collected before the deadline are still returned.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    out += ReadSome(left);
  }
  return out;
}

}  // namespace kalvento::httpapi::chaintest
