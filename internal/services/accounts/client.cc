/*
 * Sends signed requests to the account service and turns failures on the way into coded faults.
 * Client::New checks the settings and fills in defaults; after that the methods here only read the
 * members. BuildSigned and BuildInstanceRequest produce a body, a nonce and a MAC, and PostPath
 * runs a builder once per try, between Wait and Attempt. Attempt sends what NewPost made and reads
 * through ReadAnswer; a status other than 200 goes to the caller's refusal function, and
 * IsRetryable decides from the resulting fault whether PostPath goes round again.
 */
#include "internal/services/accounts/client.h"

#include <algorithm>
#include <set>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/random.h"

namespace kalvento::accounts {
namespace {

// A path is accepted, since NewPost puts the endpoint paths below it; a query or a fragment is
// refused.
errs::Result<urlx::URL> ParseBaseURL(std::string_view text) {
  if (text.empty()) {
    return errs::Fail(
        errs::Errorf("%w: no account-service URL is configured", kErrUnusableConfiguration));
  }
  auto url = urlx::Parse(text);
  if (!url) {
    return errs::Fail(errs::Errorf("%w: the account-service URL is unreadable: %v",
                                   kErrUnusableConfiguration, url.error()));
  }
  if (url->scheme != "https") {
    return errs::Fail(errs::Errorf("%w: the account-service URL must be https, not %q",
                                   kErrUnusableConfiguration, url->scheme));
  }
  if (url->host.empty()) {
    return errs::Fail(
        errs::Errorf("%w: the account-service URL has no host", kErrUnusableConfiguration));
  }
  if (!url->raw_query.empty() || url->force_query || !url->fragment.empty()) {
    return errs::Fail(errs::Errorf("%w: the account-service URL must be a bare origin",
                                   kErrUnusableConfiguration));
  }
  return url;
}

struct EnvelopeError {
  std::string code;
  static const jsonx::Fields<EnvelopeError>& JsonFields() {
    static const jsonx::Fields<EnvelopeError> f{jsonx::Field<&EnvelopeError::code>("code")};
    return f;
  }
};

struct Envelope {
  std::string code;
  EnvelopeError error;
  static const jsonx::Fields<Envelope>& JsonFields() {
    static const jsonx::Fields<Envelope> f{
        jsonx::Field<&Envelope::code>("code"),
        jsonx::Field<&Envelope::error>("error"),
    };
    return f;
  }
};

}  // namespace

namespace internal {

EnvelopeCode ReadEnvelope(std::string_view body) {
  Envelope e;
  if (!jsonx::Decode(body, e).has_value()) return {};
  // error.code wins over the top-level code. A readable body without a code still has json true,
  // which FaultFromStatus treats differently from a body that can't be decoded.
  return {e.error.code.empty() ? e.code : e.error.code, true};
}

// The listed codes pass through whatever the status, even 503. Otherwise a JSON answer below 500,
// except 429, counts as a rejection and the rest as unreachable, which PostPath repeats: 403 with
// JSON and an unlisted code gives kCodeInstanceRejected, 403 with an HTML page gives
// kCodeUnreachable.
errs::Error FaultFromStatus(int status, std::string_view body) {
  static const std::set<std::string_view> kTakenOver = {kCodeInstanceUnknown, kCodeInstanceRejected,
                                                        kCodeRequestStale, kCodeNonceReused,
                                                        kCodeFieldNotAllowed};
  const EnvelopeCode envelope = ReadEnvelope(body);
  std::string_view code = kCodeUnreachable;
  if (kTakenOver.contains(envelope.code)) {
    code = envelope.code;
  } else if (envelope.json && status < 500 && status != 429) {
    code = kCodeInstanceRejected;
  }
  return NewFault(
      code, errs::Errorf("the account service answered %d %s", status, httpx::StatusText(status)));
}

bool IsRetryable(const errs::Error& err) {
  auto fault = FindFault(err);
  return fault != nullptr && fault->Code() == kCodeUnreachable;
}

}  // namespace internal

// The checks run in a fixed order (URL, instance id, secret, keys) and the first failure is
// reported. The built-in keys are parsed only when the caller gave none, so a caller's set
// replaces them rather than adding to them.
errs::Result<Client> Client::New(Config config) {
  KV_ASSIGN_OR_RETURN(urlx::URL base, ParseBaseURL(config.base_url));
  if (config.instance_id.empty()) {
    return errs::Fail(errs::Errorf("%w: no instance id", kErrUnusableConfiguration));
  }
  if (config.secret.IsZero()) {
    return errs::Fail(errs::Errorf("%w: no instance secret", kErrUnusableConfiguration));
  }
  if (config.keys.IsEmpty()) {
    auto builtin = ParseBuiltinKeys(kBuiltinKeys);
    if (!builtin) {
      return errs::Fail(errs::Errorf("%w: %v", kErrUnusableConfiguration, builtin.error()));
    }
    config.keys = std::move(*builtin);
  }
  if (config.keys.IsEmpty()) {
    return errs::Fail(errs::Errorf("%w: %v", kErrUnusableConfiguration, kErrNoTrustedKey));
  }
  Client c;
  // Copied before base is moved from on the next line.
  c.host_ = base.host;
  c.base_url_ = std::move(base);
  c.instance_id_ = std::move(config.instance_id);
  c.hostname_ = std::move(config.hostname);
  c.version_ = std::move(config.version);
  c.channel_ = std::move(config.channel);
  c.secret_ = std::move(config.secret);
  c.keys_ = std::move(config.keys);
  // Must be set before http_, because the default transport is built with it. A transport supplied
  // by the caller isn't given it here, but Attempt still puts this limit on the context of each
  // try.
  c.timeout_ = config.timeout > config.timeout.zero() ? config.timeout : kDefaultTimeout;
  c.http_ = config.http ? std::move(config.http) : NewHTTPClient(c.timeout_);
  c.now_ = config.now ? std::move(config.now) : clock::NowFunc(clock::Now);
  c.rand_ = config.rand ? std::move(config.rand) : accountprotocol::RandomSource(ossl::RandomBytes);
  c.sleep_ = config.sleep ? std::move(config.sleep) : SleepFunc(SleepContext);
  c.attempts_ = config.attempts > 0 ? config.attempts : kDefaultAttempts;
  c.backoff_ = config.backoff > config.backoff.zero() ? config.backoff : kDefaultBackoff;
  c.max_response_bytes_ =
      config.max_response_bytes > 0 ? config.max_response_bytes : kDefaultMaxResponseBytes;
  c.max_clock_skew_ = config.max_clock_skew > config.max_clock_skew.zero() ? config.max_clock_skew
                                                                           : kDefaultMaxClockSkew;
  return c;
}

Config Client::Settings() const {
  Config c;
  c.base_url = base_url_.String();
  c.instance_id = instance_id_;
  c.secret = secret_;
  c.hostname = hostname_;
  c.version = version_;
  c.channel = channel_;
  c.keys = keys_;
  c.http = http_;
  c.now = now_;
  c.rand = rand_;
  c.timeout = timeout_;
  c.attempts = attempts_;
  c.backoff = backoff_;
  c.sleep = sleep_;
  c.max_response_bytes = max_response_bytes_;
  c.max_clock_skew = max_clock_skew_;
  return c;
}

errs::Result<void> SleepContext(const ctx::Context& c, std::chrono::nanoseconds d) {
  if (errs::Error err = ctx::Sleep(c, d)) return errs::Fail(err);
  return {};
}

// Asks for up to cap + 1 bytes, since one byte too many is what tells an oversized body from one
// that fits exactly. With a cap of 65536, a body of 65536 bytes ends in a 1-byte read that returns
// 0, and passes; 65537 bytes fail. cap must not be negative.
errs::Result<std::string> ReadCapped(httpx::Body& body, std::int64_t cap) {
  std::string out;
  char buffer[16384];
  const auto limit = static_cast<std::size_t>(cap) + 1;
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    KV_ASSIGN_OR_RETURN(const std::size_t n, body.Read(std::span<char>(buffer, want)));
    if (n == 0) break;
    out.append(buffer, n);
  }
  if (out.size() > static_cast<std::size_t>(cap)) {
    return errs::Fail(errs::Errorf("the answer exceeds %d bytes", cap));
  }
  return out;
}

namespace {

// The body of a signed request, checked against the allowlist.
errs::Result<std::string> SignedBody(const auto& request) {
  auto body = jsonx::Encode(request);
  if (!body) return errs::Fail(NewFault(kCodeRequired, body.error()));
  // Checks the encoded text rather than the struct, so it sees the fields as they will be sent.
  if (auto allowed = accountprotocol::CheckRequestBody(*body); !allowed) {
    return errs::Fail(NewFault(kCodeFieldNotAllowed, allowed.error()));
  }
  return std::move(*body);
}

}  // namespace

// Nonce and timestamp are made here, so each call yields a fresh request. The MAC is computed from
// the same request that the body was encoded from; changing a field between the two steps would
// make them disagree.
errs::Result<Client::Signed> Client::BuildSigned(std::string_view pharmacy_id,
                                                 std::string_view user_id) const {
  auto nonce = accountprotocol::NewNonce(rand_);
  if (!nonce) return errs::Fail(NewFault(kCodeRequired, nonce.error()));
  accountprotocol::Request request;
  request.instance_id = instance_id_;
  request.pharmacy_id = std::string(pharmacy_id);
  request.user_id = std::string(user_id);
  request.nonce = *nonce;
  request.timestamp = accountprotocol::NewTime(now_());
  request.hostname = hostname_;
  request.version = version_;
  request.channel = channel_;
  if (auto valid = request.Validate(); !valid) {
    return errs::Fail(NewFault(kCodeRequired, valid.error()));
  }
  KV_ASSIGN_OR_RETURN(std::string body, SignedBody(request));
  return Signed{std::move(body), *nonce, accountprotocol::RequestMAC(secret_.Bytes(), request)};
}

errs::Result<Client::Signed> Client::BuildInstanceRequest() const {
  auto nonce = accountprotocol::NewNonce(rand_);
  if (!nonce) return errs::Fail(NewFault(kCodeRequired, nonce.error()));
  accountprotocol::InstanceRequest request;
  request.instance_id = instance_id_;
  request.nonce = *nonce;
  request.timestamp = accountprotocol::NewTime(now_());
  request.hostname = hostname_;
  request.version = version_;
  request.channel = channel_;
  if (auto valid = request.Validate(); !valid) {
    return errs::Fail(NewFault(kCodeRequired, valid.error()));
  }
  KV_ASSIGN_OR_RETURN(std::string body, SignedBody(request));
  return Signed{std::move(body), *nonce,
                accountprotocol::InstanceRequestMAC(secret_.Bytes(), request)};
}

// Doubles the back-off from the second try on: with 250 ms, try 2 waits 250 ms and try 3 waits 500
// ms. The exponent stops at 8, so from try 10 the wait stays at 64 s and the shift stays in range.
// An ended context fails even the first try, before anything is signed.
errs::Result<void> Client::Wait(const ctx::Context& c, int attempt) const {
  if (errs::Error done = c.Err()) return errs::Fail(NewFault(kCodeUnreachable, done));
  if (attempt < 2) return {};
  const int exponent = std::min(attempt - 2, 8);
  if (auto slept = sleep_(c, backoff_ * (std::int64_t{1} << exponent)); !slept) {
    return errs::Fail(NewFault(kCodeUnreachable, slept.error()));
  }
  return {};
}

// Builds anew for each try, because a resent nonce or an old timestamp could be refused with
// kCodeNonceReused or kCodeRequestStale. The returned nonce belongs to the try that succeeded. A
// failure of Wait or build leaves at once, even though Wait uses the retryable code. last is set
// whenever the loop runs out, as New keeps attempts_ at 1 or more.
errs::Result<Client::Answer> Client::PostPath(const ctx::Context& c, std::string_view path,
                                              const BodyBuilder& build,
                                              const Refusal& refusal) const {
  errs::Error last;
  for (int n = 1; n <= attempts_; ++n) {
    KV_TRY(Wait(c, n));
    KV_ASSIGN_OR_RETURN(Signed signed_request, build());
    auto body = Attempt(c, path, signed_request, refusal);
    if (body) return Answer{std::move(*body), signed_request.nonce};
    if (!internal::IsRetryable(body.error())) return errs::Fail(body.error());
    last = body.error();
  }
  return errs::Fail(last);
}

errs::Result<httpx::ClientRequest> Client::NewPost(std::string_view path,
                                                   std::string_view body) const {
  urlx::URL url = base_url_;
  std::string joined = url.path;
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  // path brings its own leading slash: "/prefix/" and "/api/v1/auth/login" give
  // "/prefix/api/v1/auth/login".
  joined += path;
  url.path = std::move(joined);
  url.raw_path.clear();
  return httpx::NewClientRequest("POST", url.String(), std::string(body));
}

errs::Result<std::string> Client::ReadAnswer(Response& response) const {
  // The base URL is https, so a plain http answer from the same host is
  // foreign too.
  if (response.request_url && !SameOrigin(*response.request_url, base_url_)) {
    // Both ways out close the body; this one does so without reading it.
    response.answer.body->Close();
    return errs::Fail(NewFault(kCodeResponseInvalid, ForeignOrigin(*response.request_url)));
  }
  auto body = ReadCapped(*response.answer.body, max_response_bytes_);
  response.answer.body->Close();
  if (!body) return errs::Fail(NewFault(kCodeResponseInvalid, body.error()));
  return body;
}

// timeout_ covers one try, reading the body included, so the defaults allow about 15.75 s in all:
// three tries of 5 s and waits of 250 and 500 ms. The body is read before the status is judged
// because refusal needs it, so an oversized error page fails as kCodeResponseInvalid and never
// reaches refusal.
errs::Result<std::string> Client::Attempt(const ctx::Context& c, std::string_view path,
                                          const Signed& request, const Refusal& refusal) const {
  auto [attempt_ctx, cancel] = ctx::WithTimeout(c, timeout_);
  // Runs on every return, after ReadAnswer has finished with the body.
  struct CancelAtEnd {
    ctx::CancelFunc& f;
    ~CancelAtEnd() { f(); }
  } at_end{cancel};
  auto post = NewPost(path, request.body);
  if (!post) return errs::Fail(NewFault(kCodeRequired, post.error()));
  post->header.Set("Content-Type", "application/json");
  post->header.Set("Accept", "application/json");
  post->header.Set("X-Kalvento-Account-MAC", encoding::kRawURLBase64.Encode(request.mac));
  auto response = http_->Do(attempt_ctx, std::move(*post));
  if (!response) return errs::Fail(NewFault(kCodeUnreachable, response.error()));
  KV_ASSIGN_OR_RETURN(std::string body, ReadAnswer(*response));
  if (response->answer.status == 200) return body;
  return errs::Fail(refusal(response->answer.status, body));
}

// The clocks may differ in either direction, and the limit itself still passes: with the default,
// 300 s is accepted and 301 s isn't.
errs::Result<void> Client::CheckSkew(const accountprotocol::Time& server_time) const {
  const accountprotocol::Time local = accountprotocol::NewTime(now_());
  auto diff = local.Sub(server_time);
  if (diff < diff.zero()) diff = -diff;
  if (diff <= max_clock_skew_) return {};
  return errs::Fail(
      NewFault(kCodeClockSkew,
               errs::Errorf("the account service's clock differs from ours by %v, %v tolerated",
                            diff, max_clock_skew_)));
}

}  // namespace kalvento::accounts
