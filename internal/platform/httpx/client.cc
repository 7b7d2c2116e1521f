/*
 * Sends one HTTP/1.1 request over a fresh connection and hands back the response with a body that
 * is read as the caller asks for it. Do wraps the failures of RoundTrip, which checks the request,
 * dials, and drives a ClientConn through Attach, Handshake for https, Write and ReadHead, in that
 * order. The ClientConn then moves into a ConnBody, so the connection lives until the body is
 * closed or destroyed; a response without a body gets an EmptyBody and the connection ends at
 * once. Ending the request context aborts the step the ClientConn is running.
 */
#include "internal/platform/httpx/client.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <optional>

#include "internal/platform/format/format.h"

namespace kalvento::httpx {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

// Responses other than 101 in the 1xx range precede the real one; only a
// few are tolerated.
constexpr int kMax1xxResponses = 5;
// Room of the read buffer beyond the head limit: one read's worth.
constexpr std::size_t kReadSlack = 64 * 1024;

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 turns A to Z into a to z and moves no other byte into that range, so one
  // comparison covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (const unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Field values may hold any byte but the control characters (tab aside).
bool IsFieldValue(std::string_view s) {
  for (const unsigned char c : s) {
    // A carriage return or line feed in a value would end the field early and let the rest pass as
    // another one.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// These fields belong to RoundTrip, which drops a caller's plain ones and refuses secret ones by
// these names.
bool IsOwnField(std::string_view name) {
  return EqualFold(name, "Host") || EqualFold(name, "Content-Length") ||
         EqualFold(name, "Transfer-Encoding") || EqualFold(name, "Connection");
}

// "GET" -> "Get", the operation word of request failures.
std::string OpName(std::string_view method) {
  std::string op(method);
  for (std::size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] + 32);
  }
  return op;
}

// The Host field: the URL's authority without an IPv6 zone.
std::string HostField(const std::string& host) {
  if (host.empty() || host[0] != '[') return host;
  const auto pct = host.find('%');
  const auto end = host.find(']');
  // A percent sign past the bracket is no zone. [fe80::1%eth0]:8080 becomes [fe80::1]:8080, with
  // brackets and port kept.
  if (pct == std::string::npos || end == std::string::npos || pct > end) return host;
  return host.substr(0, pct) + host.substr(end);
}

std::string WithoutZone(const std::string& host) {
  const auto pct = host.find('%');
  return pct == std::string::npos ? host : host.substr(0, pct);
}

std::string TlsFailure(SSL* ssl, const error_code& ec) {
  // A rejected certificate fails the handshake with a general error; the verify result says why,
  // so it is asked first.
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    return format::Sprintf("tls: failed to verify certificate: %s",
                           X509_verify_cert_error_string(verify));
  }
  return format::Sprintf("tls: handshake: %s", ec.message());
}

std::string OpenSSLReason() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Adds every certificate of a PEM bundle to `store` (when given); returns the
// number found or the fault of a malformed bundle.
errs::Result<int> LoadPEM(std::string_view pem, X509_STORE* store) {
  // The check after the loop reads the error queue, so leftovers of earlier calls must go first.
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return errs::Fail(errs::New("httpx: cannot read certificates"));
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    ++count;
    // The store takes its own reference, so the certificate is freed here in either case.
    if (store != nullptr) X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  const unsigned long e = ERR_peek_last_error();
  // The reader returns null both at the end and on a fault. Finding no further start line is the
  // normal end; text with no certificate at all ends the same way and is caught by the count.
  const bool clean_end = ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE;
  if (e != 0 && !clean_end) {
    return errs::Fail(errs::New("httpx: malformed certificate bundle: " + OpenSSLReason()));
  }
  ERR_clear_error();
  if (count == 0) return errs::Fail(errs::New("httpx: no certificate in the bundle"));
  return count;
}

// One connection and its single exchange. Every blocking step runs the
// connection's own io_context on the calling thread; the end of the request
// context posts a close into that io_context, which aborts the step at once.
class ClientConn {
 public:
  explicit ClientConn(ctx::Context c) : ctx_(std::move(c)), socket_(ioc_) {}
  ~ClientConn() { Close(); }
  ClientConn(const ClientConn&) = delete;
  ClientConn& operator=(const ClientConn&) = delete;

  errs::Result<void> Attach(NetConn nc) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(nc.fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      return errs::Fail(errs::New("httpx: the dialled connection is not a socket"));
    }
    const tcp protocol = ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
    error_code ec;
    socket_.assign(protocol, nc.fd(), ec);
    if (ec)
      return errs::Fail(errs::New("httpx: cannot use the dialled connection: " + ec.message()));
    // assign made the socket the owner of the descriptor. Releasing nc earlier would leak it when
    // a step above fails; not releasing it would leave two owners.
    nc.Release();
    stop_ = ctx::AfterFunc(ctx_, [this] {
      // The callback may run on another thread, and a socket is not made for use from two at once;
      // the io_context may be posted to from any.
      asio::post(ioc_, [this] {
        error_code ignored;
        socket_.close(ignored);
      });
    });
    return {};
  }

  errs::Result<void> Handshake(ssl::context& tls, const std::string& host) {
    // The TLS stream only refers to socket_, which is why closing socket_ aborts TLS steps too.
    tls_.emplace(socket_, tls);
    SSL* ssl = tls_->native_handle();
    const std::string name = WithoutZone(host);
    error_code ec;
    asio::ip::make_address(name, ec);
    if (!ec) {
      // IP literals are matched against the certificate's IP entries and
      // are never sent as server name.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, name.c_str());
      // Refuses certificate names in which the wildcard is only part of a label, like the w* form;
      // a whole-label * still matches.
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl, name.c_str());
    }
    // With verify_peer a client handshake fails on a certificate that does not verify, so it has
    // to be set before the handshake starts.
    tls_->set_verify_mode(ssl::verify_peer);
    ec = Run([&](auto handler) { tls_->async_handshake(ssl::stream_base::client, handler); });
    if (ec) return errs::Fail(Fault(ec, [&] { return TlsFailure(ssl, ec); }));
    return {};
  }

  errs::Result<void> Write(http::request<http::string_body>& req) {
    auto ec = WithStream([&](auto& stream) {
      return Run([&](auto handler) { http::async_write(stream, req, handler); });
    });
    if (ec) return errs::Fail(Fault(ec, [&] { return "httpx: write request: " + ec.message(); }));
    return {};
  }

  errs::Result<void> ReadHead(bool head_request, std::uint32_t limit) {
    // The parser needs more than the head only for a chunk-size line or a
    // trailer; bounding the read buffer keeps a peer that never ends one
    // from filling memory.
    buffer_.max_size(static_cast<std::size_t>(limit) + kReadSlack);
    // interim counts from 0, so the first five informational heads are skipped and the sixth
    // fails.
    for (int interim = 0;; ++interim) {
      // A parser serves one message, so each head gets a new one, while buffer_ keeps the bytes
      // already read beyond the last head.
      parser_.emplace();
      parser_->header_limit(limit);
      // The caller reads the body in pieces of its own size, so the parser's default limit must
      // not cut it off.
      parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
      // The answer to HEAD may announce a length but carries no body; without skip the parser
      // would wait for it.
      if (head_request) parser_->skip(true);
      auto ec = WithStream([&](auto& stream) {
        return Run(
            [&](auto handler) { http::async_read_header(stream, buffer_, *parser_, handler); });
      });
      if (ec == http::error::header_limit) return errs::Fail(kErrResponseHeaderTooLarge);
      if (ec)
        return errs::Fail(Fault(ec, [&] { return "httpx: read response head: " + ec.message(); }));
      const int status = parser_->get().result_int();
      // The parser takes any three digits; "010" is no status of HTTP.
      if (status < 100 || status > 599) {
        // %03d restores what the server sent: 010 is parsed as 10 and printed as 010.
        return errs::Fail(errs::Errorf("httpx: malformed HTTP status code %03d", status));
      }
      if (status >= 100 && status < 200 && status != 101) {
        if (interim >= kMax1xxResponses) {
          return errs::Fail(errs::New("httpx: too many 1xx informational responses"));
        }
        continue;
      }
      return {};
    }
  }

  const http::response_parser<http::buffer_body>& parser() const { return *parser_; }

  errs::Result<std::size_t> ReadBody(std::span<char> out) {
    if (closed_) return errs::Fail(errs::New("httpx: read on closed response body"));
    if (pending_) return errs::Fail(pending_);
    if (out.empty() || parser_->is_done()) return 0;
    // A step may consume nothing but chunk framing. Returning 0 then would look like the end of
    // the body, so the loop goes on until there are bytes or the parser is done.
    while (true) {
      auto& body = parser_->get().body();
      body.data = out.data();
      body.size = out.size();
      body.more = true;
      auto ec = WithStream([&](auto& stream) {
        return Run(
            [&](auto handler) { http::async_read_some(stream, buffer_, *parser_, handler); });
      });
      // The parser shrinks size by what it wrote: of 4096 bytes with 1000 left, 3096 were filled.
      const std::size_t got = out.size() - parser_->get().body().size;
      // need_buffer means that out is full, which is a success here.
      if (ec == http::error::need_buffer) ec = {};
      // need_eof holds for a body with neither a length nor chunks; in any other body the
      // truncation stays a failure.
      if (ec == ssl::error::stream_truncated && parser_->need_eof()) {
        // A server that closes without the TLS goodbye ends a body that runs
        // to the close all the same.
        parser_->put_eof(ec);
      }
      if (ec) {
        pending_ = Fault(ec, [&] {
          if (ec == http::error::partial_message || ec == asio::error::eof ||
              ec == ssl::error::stream_truncated) {
            return std::string("httpx: unexpected EOF in the response body");
          }
          if (ec == http::error::buffer_overflow) {
            return std::string("httpx: read body: chunk line or trailer too long");
          }
          return "httpx: read body: " + ec.message();
        });
        // Bytes that came with the failure are delivered first; the next call returns pending_.
        if (got > 0) return got;
        return errs::Fail(pending_);
      }
      if (got > 0 || parser_->is_done()) return got;
    }
  }

  // Runs from the destructor as well, so stop_ is cleared once used. Stopping first keeps a
  // callback that has not started from posting a close to an object on its way out.
  void Close() {
    if (stop_) {
      stop_();
      stop_ = nullptr;
    }
    error_code ignored;
    socket_.close(ignored);
    closed_ = true;
  }

 private:
  // Starts one asynchronous step and runs the io_context until it is done.
  template <class Start>
  error_code Run(Start&& start) {
    // A close posted between two steps is still queued, so an ended context has to stop the next
    // step before it starts.
    if (ctx_.Err()) return asio::error::operation_aborted;
    std::optional<error_code> result;
    start([&result](const error_code& ec, auto&&...) { result = ec; });
    // run() leaves the io_context stopped when its work runs out; without restart the next run
    // would return at once and the step would count as aborted.
    ioc_.restart();
    ioc_.run();
    return result.value_or(asio::error::operation_aborted);
  }

  template <class F>
  error_code WithStream(F&& f) {
    if (tls_) return f(*tls_);
    return f(socket_);
  }

  // The context's fault when it ended (the socket was closed for it), else
  // the I/O failure.
  template <class Text>
  errs::Error Fault(const error_code&, Text&& text) {
    if (auto err = ctx_.Err()) return err;
    return errs::New(text());
  }

  ctx::Context ctx_;
  // Declared before socket_ and tls_ because they are built on it and, in reverse order, destroyed
  // before it.
  asio::io_context ioc_{1};
  tcp::socket socket_;
  std::optional<ssl::stream<tcp::socket&>> tls_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::buffer_body>> parser_;
  ctx::StopFunc stop_;
  // First failure of the body; once set, later reads return it without touching the connection.
  errs::Error pending_;
  bool closed_ = false;
};

class ConnBody : public Body {
 public:
  explicit ConnBody(std::unique_ptr<ClientConn> conn) : conn_(std::move(conn)) {}
  errs::Result<std::size_t> Read(std::span<char> buffer) override {
    if (!conn_) return errs::Fail(errs::New("httpx: read on closed response body"));
    return conn_->ReadBody(buffer);
  }
  // Destroying the ClientConn closes the socket; Read sees the null pointer from then on.
  void Close() override { conn_.reset(); }

 private:
  std::unique_ptr<ClientConn> conn_;
};

class EmptyBody : public Body {
 public:
  errs::Result<std::size_t> Read(std::span<char>) override { return 0; }
};

}  // namespace

struct Client::Impl {
  ClientOptions options;
  std::shared_ptr<ssl::context> tls;
};

errs::Result<CertPool> CertPool::FromPEM(std::string_view pem) {
  // A null store makes this a check alone. The text is kept and parsed again for each Client that
  // uses the pool.
  KV_TRY(LoadPEM(pem, nullptr));
  CertPool pool;
  pool.pem_ = std::string(pem);
  return pool;
}

// An absent body and an empty one differ: an empty string sends Content-Length 0 with a GET, an
// absent one sends no length.
errs::Result<ClientRequest> NewClientRequest(std::string_view method, std::string_view url,
                                             std::optional<std::string> body) {
  std::string m = method.empty() ? "GET" : std::string(method);
  if (!IsToken(m)) return errs::Fail(errs::Errorf("httpx: invalid method %q", m));
  KV_ASSIGN_OR_RETURN(auto parsed, urlx::Parse(url));
  ClientRequest req;
  req.method = std::move(m);
  req.url = std::move(parsed);
  req.body = std::move(body);
  return req;
}

Client::Client(ClientOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  if (!impl->options.dial) impl->options.dial = SystemDialer(std::make_shared<Resolver>());
  try {
    impl->tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception& e) {
    throw errs::Panic(std::string("httpx: cannot make a TLS client context: ") + e.what());
  }
  SSL_CTX* ctx = impl->tls->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
  // ALPN wants each name behind its length: 8 for http/1.1, the one protocol this client speaks.
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn);
  // Given roots replace the system's: the default paths are not loaded then.
  if (impl->options.roots) {
    // Checked when the pool was made.
    errs::Discard(LoadPEM(impl->options.roots->pem(), SSL_CTX_get_cert_store(ctx)));
  } else {
    SSL_CTX_set_default_verify_paths(ctx);
  }
  impl_ = std::move(impl);
}

namespace {

// Wipes the values of the secret fields in the request's head when the
// request goes, whichever way the exchange ended.
class WipedFields {
 public:
  WipedFields(http::request<http::string_body>& req, const std::vector<SecretField>& fields)
      : req_(req) {
    // Names rather than positions, since the fields are inserted after this object is made.
    for (const SecretField& field : fields) names_.push_back(field.name);
  }
  WipedFields(const WipedFields&) = delete;
  WipedFields& operator=(const WipedFields&) = delete;
  ~WipedFields() {
    for (const std::string& name : names_) {
      // Takes in all fields of that name, so a plain field under the same name is wiped too.
      auto [from, to] = req_.equal_range(name);
      for (auto it = from; it != to; ++it) {
        const boost::beast::string_view value = it->value();
        ossl::Wipe(const_cast<char*>(value.data()), value.size());
      }
    }
  }

 private:
  http::request<http::string_body>& req_;
  std::vector<std::string> names_;
};

}  // namespace

Client::~Client() = default;

errs::Result<ClientResponse> Client::Do(const ctx::Context& c, ClientRequest request) const {
  const std::string op = OpName(request.method.empty() ? "GET" : request.method);
  const std::string url = request.url.Redacted();
  auto resp = RoundTrip(c, std::move(request));
  if (!resp) return errs::Fail(urlx::MakeError(op, url, resp.error()));
  return resp;
}

errs::Result<ClientResponse> Client::RoundTrip(const ctx::Context& c, ClientRequest request) const {
  const std::string method = request.method.empty() ? "GET" : request.method;
  const urlx::URL& url = request.url;
  if (!IsToken(method)) return errs::Fail(errs::Errorf("httpx: invalid method %q", method));
  if (url.scheme != "http" && url.scheme != "https") {
    return errs::Fail(errs::Errorf("httpx: unsupported protocol scheme %q", url.scheme));
  }
  const std::string hostname = url.Hostname();
  if (hostname.empty()) return errs::Fail(errs::New("httpx: no host in request URL"));
  // The request is checked in full before dialling, so a bad one opens no connection.
  for (const auto& [name, value] : request.header.fields()) {
    if (!IsToken(name))
      return errs::Fail(errs::Errorf("httpx: invalid header field name %q", name));
    if (!IsFieldValue(value)) {
      return errs::Fail(errs::Errorf("httpx: invalid header field value for %q", name));
    }
  }
  for (const SecretField& field : request.secret_header) {
    if (!IsToken(field.name) || IsOwnField(field.name)) {
      return errs::Fail(errs::Errorf("httpx: invalid header field name %q", field.name));
    }
    // The value is never named, not even in the refusal.
    if (!IsFieldValue(field.value.view())) {
      return errs::Fail(errs::Errorf("httpx: invalid header field value for %q", field.name));
    }
  }
  if (auto err = c.Err()) return errs::Fail(err);

  const bool tls = url.scheme == "https";
  std::string port = url.Port();
  if (port.empty()) port = tls ? "443" : "80";

  http::request<http::string_body> req;
  req.version(11);
  req.method_string(method);
  req.target(url.RequestURI());
  req.set(http::field::host, HostField(url.host));
  const auto& opts = impl_->options;
  if (!request.header.Has("User-Agent") && !opts.user_agent.empty()) {
    req.set(http::field::user_agent, opts.user_agent);
  }
  for (const auto& [name, value] : request.header.fields()) {
    if (!IsOwnField(name)) req.insert(name, value);
  }
  // The serialised head points into the fields' own storage, so wiping
  // those values wipes the request's only plain copy of the secrets.
  const WipedFields wiped(req, request.secret_header);
  for (SecretField& field : request.secret_header) {
    req.insert(field.name, field.value.view());
    // The request now has its copy; this one is wiped at once, the other when RoundTrip returns
    // and wiped is destroyed ahead of req.
    ossl::Wipe(field.value);
  }
  if (request.body) {
    req.body() = std::move(*request.body);
    req.content_length(req.body().size());
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // These methods are expected to carry a body, so its absence is stated; other methods send no
    // length.
    req.content_length(0);
  }
  req.set(http::field::connection, "close");

  auto dialled = opts.dial(c, "tcp", JoinHostPort(hostname, port));
  if (!dialled) return errs::Fail(dialled.error());
  auto conn = std::make_unique<ClientConn>(c);
  if (auto r = conn->Attach(std::move(*dialled)); !r) return errs::Fail(r.error());
  if (tls) {
    if (auto r = conn->Handshake(*impl_->tls, hostname); !r) return errs::Fail(r.error());
  }
  if (auto r = conn->Write(req); !r) return errs::Fail(r.error());
  if (auto r = conn->ReadHead(method == "HEAD", opts.max_response_header_bytes); !r) {
    return errs::Fail(r.error());
  }

  ClientResponse resp;
  const auto& head = conn->parser().get();
  resp.status = head.result_int();
  resp.reason = std::string(head.reason());
  for (const auto& field : head) {
    resp.header.Add(std::string_view(field.name_string().data(), field.name_string().size()),
                    std::string_view(field.value().data(), field.value().size()));
  }
  // Three outcomes: the announced length, kept even for HEAD; 0 for a response that ends with its
  // head; otherwise the field's default, for a body of unknown length.
  if (const auto length = conn->parser().content_length()) {
    resp.content_length = static_cast<std::int64_t>(*length);
  } else if (conn->parser().is_done()) {
    resp.content_length = 0;
  }
  if (conn->parser().is_done()) {
    resp.body = std::make_unique<EmptyBody>();
  } else {
    // Moved last, because head refers into the parser that conn owns.
    resp.body = std::make_unique<ConnBody>(std::move(conn));
  }
  return resp;
}

}  // namespace kalvento::httpx
