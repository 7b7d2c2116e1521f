#pragma once

// The outbound HTTP/1.1 client over TCP or TLS. It never follows redirects,
// keeps no cookies and adds no compression: every response, redirects
// included, is handed to the caller as it came. Connections are opened by a
// pluggable dial function; each request uses a connection of its own, which
// is closed when the response body is closed. All waiting (connecting, the
// TLS handshake, writing, reading the head and the body) is bounded by the
// request's context: when it ends, the socket is closed and the operation
// fails with the context's fault.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/dialer.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/httpx/header.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::httpx {

// Trusted root certificates for verifying servers.
class CertPool {
 public:
  // Every certificate of a PEM bundle; fails when a block does not parse or
  // the bundle holds no certificate.
  static errs::Result<CertPool> FromPEM(std::string_view pem);
  const std::string& pem() const { return pem_; }

 private:
  std::string pem_;
};

// A request field whose value is a secret (a bearer token). It is held in
// wiped memory up to the client, and the client wipes its own copy of the
// value once the request has been written or has failed.
struct SecretField {
  std::string name;
  ossl::SecretBytes value;
};

struct ClientRequest {
  std::string method;  // "" means GET
  urlx::URL url;       // absolute "http" or "https" URL
  // Request headers. "Host", "Content-Length", "Transfer-Encoding" and
  // "Connection" are the client's own and ignored here.
  Header header;
  // A body that is given is sent with its length, even when empty. Without
  // one, POST, PUT and PATCH announce a length of 0.
  std::optional<std::string> body;
  // Secret fields, sent after the header's.
  std::vector<SecretField> secret_header{};
};

// Builds a request after checking the method (an HTTP token) and parsing the
// URL; the failures are the ones of building a request, before any I/O.
errs::Result<ClientRequest> NewClientRequest(std::string_view method, std::string_view url,
                                             std::optional<std::string> body = std::nullopt);

struct ClientResponse {
  int status = 0;
  std::string reason;  // "OK"
  Header header;
  // Declared body length; -1 when unknown (chunked or up to the close).
  std::int64_t content_length = -1;
  // The body as sent (no decoding besides the transfer coding), read as a
  // stream; never null. Its reads are bounded by the request's context;
  // closing it (or destroying it) closes the connection.
  std::unique_ptr<Body> body;
};

// The round-trip operation of a client's transport: one request, one
// response, no redirects followed.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual errs::Result<ClientResponse> RoundTrip(const ctx::Context& c,
                                                 ClientRequest request) const = 0;
};

struct ClientOptions {
  // Opens the connections; none means SystemDialer over a resolver of the
  // client's own.
  DialFunc dial;
  // Roots that server certificates must chain to; none means the system's
  // trusted roots.
  std::optional<CertPool> roots;
  // Limit of the response head (status line and header fields).
  std::uint32_t max_response_header_bytes = 1 << 20;
  // Sent when the request has no "User-Agent"; "" sends none.
  std::string user_agent = "kalvento-http-client/1.1";
};

// Safe for use by any number of threads at once.
class Client : public RoundTripper {
 public:
  // Panics only when the TLS library cannot make a context at all.
  explicit Client(ClientOptions options = {});
  ~Client() override;
  Client(const Client&) = default;
  Client& operator=(const Client&) = default;

  // Sends the request and reads the response head. Failures are wrapped as
  // `Get "https://host/path": cause` (see urlx::Error), the cause testable
  // by identity (ctx::kDeadlineExceeded, ctx::kCanceled, ...).
  errs::Result<ClientResponse> Do(const ctx::Context& c, ClientRequest request) const;
  // The same exchange with the failures unwrapped.
  errs::Result<ClientResponse> RoundTrip(const ctx::Context& c,
                                         ClientRequest request) const override;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

// The response head was larger than the client's limit.
inline const errs::Error kErrResponseHeaderTooLarge =
    errs::New("httpx: server response headers exceeded the limit; aborted");

}  // namespace kalvento::httpx
