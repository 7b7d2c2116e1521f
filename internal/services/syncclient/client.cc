/*
 * Talks to the sync service's avatar endpoint over HTTPS and turns its answers into typed results
 * or errors. Client::New checks the configured origin and derives the avatar URL from it;
 * GetAvatar, PutAvatar and DeleteAvatar then go through Client::Do, which authorizes the request,
 * sets the time limit and rejects redirects and foreign origins. Do hands back a Call with an open
 * body, which the calling method reads up to a cap and closes. Statuses other than the expected
 * one become a Fault carrying the service's code.
 */
#include "internal/services/syncclient/client.h"

#include <algorithm>

#include "internal/platform/jsonx/jsonx.h"

namespace kalvento::syncclient {
namespace {

std::string Lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string OriginText(const urlx::URL& url) { return Lower(url.scheme) + "://" + Lower(url.host); }

// Accepts surrounding blanks and one trailing slash, and rejects anything else beyond scheme and
// host. Each failure wraps kErrUnusableConfiguration, so callers can test for that one error.
errs::Result<urlx::URL> ParseOrigin(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  auto url = urlx::Parse(text);
  if (!url || url->host.empty()) {
    return errs::Fail(
        errs::Errorf("%w: sync service URL is not absolute", kErrUnusableConfiguration));
  }
  if (Lower(url->scheme) != "https" || url->user) {
    return errs::Fail(
        errs::Errorf("%w: sync service URL must be an HTTPS origin", kErrUnusableConfiguration));
  }
  if ((!url->path.empty() && url->path != "/") || !url->raw_query.empty() || url->force_query ||
      !url->fragment.empty()) {
    return errs::Fail(
        errs::Errorf("%w: sync service URL must be a bare origin", kErrUnusableConfiguration));
  }
  // Both path forms are cleared, so no accepted slash is left over when New sets the avatar path.
  url->path.clear();
  url->raw_path.clear();
  return url;
}

class PlainClient : public Doer {
 public:
  explicit PlainClient(httpx::ClientOptions options) : client_(std::move(options)) {}
  errs::Result<Response> Do(const ctx::Context& c, httpx::ClientRequest request) const override {
    // Copied first because the request is moved into the client on the next line; Client::Do later
    // compares this URL's origin with its own.
    urlx::URL url = request.url;
    KV_ASSIGN_OR_RETURN(httpx::ClientResponse answer, client_.Do(c, std::move(request)));
    return Response{std::move(answer), std::move(url)};
  }

 private:
  httpx::Client client_;
};

// Reads at most one byte beyond cap, which is enough to tell a full answer from an oversized one.
// With a cap of 10, ten bytes followed by the end are returned, while an eleventh byte gives
// kErrAnswerTooLarge.
errs::Result<std::string> ReadCapped(httpx::Body& body, std::size_t cap) {
  std::string out;
  char buffer[16384];
  while (out.size() <= cap) {
    // At least 1 while the loop condition holds, so a read of zero bytes means the end of the body
    // and not an empty request.
    const std::size_t want = std::min(sizeof buffer, cap + 1 - out.size());
    auto n = body.Read(std::span<char>(buffer, want));
    if (!n) return errs::Fail(kErrAnswerInvalid);
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  if (out.size() > cap) return errs::Fail(kErrAnswerTooLarge);
  return out;
}

struct RefusalError {
  std::string code;
  static const jsonx::Fields<RefusalError>& JsonFields() {
    static const jsonx::Fields<RefusalError> f{jsonx::Field<&RefusalError::code>("code")};
    return f;
  }
};
struct Refusal {
  RefusalError error;
  static const jsonx::Fields<Refusal>& JsonFields() {
    static const jsonx::Fields<Refusal> f{jsonx::Field<&Refusal::error>("error")};
    return f;
  }
};

struct WireUpload {
  std::string sha256;
  std::string content_type;
  std::int64_t width = 0;
  std::int64_t height = 0;
  static const jsonx::Fields<WireUpload>& JsonFields() {
    static const jsonx::Fields<WireUpload> f{
        jsonx::Field<&WireUpload::sha256>("sha256"),
        jsonx::Field<&WireUpload::content_type>("contentType"),
        jsonx::Field<&WireUpload::width>("width"),
        jsonx::Field<&WireUpload::height>("height"),
    };
    return f;
  }
};

// Consumes the body but leaves closing it to the caller. If the body cannot be read or exceeds the
// JSON cap, that error is returned in place of a Fault, and the status is lost.
errs::Error Refused(httpx::ClientResponse& answer) {
  auto body = ReadCapped(*answer.body, kMaxJSONBytes);
  if (!body) return body.error();
  return errs::Error(std::make_shared<Fault>(answer.status, internal::RefusalCode(*body)));
}

}  // namespace

namespace internal {

// A body of {"error":{"code":"avatar.locked"}} yields avatar.locked; an empty or absent code
// yields upstream.refused, so a Fault built from this has a code to show.
std::string RefusalCode(std::string_view body) {
  Refusal r;
  errs::Discard(jsonx::Decode(body, r));  // a body that is no JSON carries no code
  return r.error.code.empty() ? std::string("upstream.refused") : r.error.code;
}

errs::Result<Upload> ParseUpload(std::string_view body) {
  WireUpload wire;
  // A decodable answer must also describe a real picture: an empty hash, another content type or a
  // width of 0 is rejected as kErrAnswerInvalid.
  if (!jsonx::DecodeFirst(body, wire, jsonx::DecodeOptions::Strict()).has_value() ||
      wire.sha256.empty() || wire.content_type != "image/png" || wire.width <= 0 ||
      wire.height <= 0) {
    return errs::Fail(kErrAnswerInvalid);
  }
  return Upload{std::move(wire.sha256), std::move(wire.content_type), wire.width, wire.height};
}

}  // namespace internal

std::string Fault::Message() const {
  return "syncclient: service refused the request with status " + std::to_string(status_) +
         " and code " + code_;
}

std::unique_ptr<const Doer> NewHTTPClient(std::optional<httpx::CertPool> roots) {
  httpx::ClientOptions options;
  options.roots = std::move(roots);
  return std::make_unique<PlainClient>(std::move(options));
}

// One exchange whose time-out context lives as long as its answer is read.
struct Client::Call {
  Response response;
  ctx::Context context;
  // Cancels the time-out context when the last copy goes, so a Call must be kept until its body
  // has been read.
  std::shared_ptr<void> cancel_at_end;
};

errs::Result<Client> Client::New(std::string_view origin, std::shared_ptr<const Doer> doer,
                                 std::chrono::nanoseconds timeout) {
  KV_ASSIGN_OR_RETURN(urlx::URL url, ParseOrigin(origin));
  Client c;
  c.origin_ = OriginText(url);
  url.path = std::string(kAvatarPath);
  c.avatar_url_ = url.String();
  // A null doer selects the default HTTP client, so Do can use doer_ without a check.
  c.doer_ = doer ? std::move(doer) : NewHTTPClient();
  // Zero and negative timeouts mean the default of 5 seconds, not an unlimited wait.
  c.timeout_ = timeout > timeout.zero() ? timeout : std::chrono::seconds(5);
  return c;
}

// On success the answer has a body, its status is outside 300 to 399, and the caller must close
// the body. Other statuses, such as 404 or 500, are passed on for the caller to judge.
errs::Result<Client::Call> Client::Do(const ctx::Context& c, std::string_view method,
                                      const syncauth::Credential& credential,
                                      std::optional<std::string> body) const {
  const bool with_body = body.has_value();
  auto request = httpx::NewClientRequest(method, avatar_url_, std::move(body));
  if (!request) return errs::Fail(kErrAnswerInvalid);
  // A credential that cannot authorize the request ends the call before anything is sent.
  KV_TRY(credential.Authorize(&*request));
  request->header.Set("Accept", "application/json, image/png");
  if (with_body) {
    // The length goes with the body itself.
    request->header.Set("Content-Type", "application/octet-stream");
  }
  auto [timed, cancel] = ctx::WithTimeout(c, timeout_);
  // A shared_ptr made from nullptr with a deleter still runs that deleter. Every return below
  // therefore cancels the context, except the last, which moves this guard into the Call.
  std::shared_ptr<void> cancel_at_end(nullptr, [cancel = cancel](void*) { cancel(); });
  auto response = doer_->Do(timed, std::move(*request));
  if (!response) {
    return errs::Fail(errs::Errorf("syncclient: service did not answer: %w", response.error()));
  }
  if (!response->answer.body) return errs::Fail(kErrAnswerInvalid);
  const int status = response->answer.status;
  // The origin is compared only when the doer reports a URL; a redirect status is refused in
  // either case. The body is closed here because no Call reaches the caller.
  if ((response->request_url && OriginText(*response->request_url) != origin_) ||
      (status >= 300 && status <= 399)) {
    response->answer.body->Close();
    return errs::Fail(kErrForeignOrigin);
  }
  return Call{std::move(*response), timed, std::move(cancel_at_end)};
}

errs::Result<Avatar> Client::GetAvatar(const ctx::Context& c,
                                       const syncauth::Credential& credential) const {
  KV_ASSIGN_OR_RETURN(Call call, Do(c, "GET", credential, std::nullopt));
  httpx::ClientResponse& answer = call.response.answer;
  if (answer.status != 200) {
    // Refused reads the code from the body, so it has to come before Close.
    errs::Error refused = Refused(answer);
    answer.body->Close();
    return errs::Fail(refused);
  }
  auto bytes = ReadCapped(*answer.body, kMaxPictureBytes);
  // Closed before the result is checked, so a failed read leaves no open body either.
  answer.body->Close();
  if (!bytes) return errs::Fail(bytes.error());
  std::string type = answer.header.Get("Content-Type");
  // Drops parameters such as "; charset=binary"; without a semicolon find returns npos and substr
  // keeps the whole value.
  type = type.substr(0, type.find(';'));
  auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
  while (!type.empty() && blank(type.front())) type.erase(0, 1);
  while (!type.empty() && blank(type.back())) type.pop_back();
  if (Lower(type) != "image/png") return errs::Fail(kErrAnswerInvalid);
  return Avatar{std::move(*bytes), "image/png", answer.header.Get("ETag")};
}

errs::Result<Upload> Client::PutAvatar(const ctx::Context& c,
                                       const syncauth::Credential& credential,
                                       std::string_view picture) const {
  // Refused locally, before any request is made; a picture of exactly kMaxPictureBytes still goes
  // out.
  if (picture.size() > kMaxPictureBytes) return errs::Fail(kErrUploadTooLarge);
  KV_ASSIGN_OR_RETURN(Call call, Do(c, "PUT", credential, std::string(picture)));
  httpx::ClientResponse& answer = call.response.answer;
  if (answer.status != 200) {
    errs::Error refused = Refused(answer);
    answer.body->Close();
    return errs::Fail(refused);
  }
  // The answer to an upload is a JSON description and not the picture, hence the JSON cap.
  auto body = ReadCapped(*answer.body, kMaxJSONBytes);
  answer.body->Close();
  if (!body) return errs::Fail(body.error());
  return internal::ParseUpload(*body);
}

errs::Result<void> Client::DeleteAvatar(const ctx::Context& c,
                                        const syncauth::Credential& credential) const {
  KV_ASSIGN_OR_RETURN(Call call, Do(c, "DELETE", credential, std::nullopt));
  httpx::ClientResponse& answer = call.response.answer;
  // Only 204 counts as deleted; even a 200 goes on to Refused and comes back as an error.
  if (answer.status == 204) {
    answer.body->Close();
    return {};
  }
  errs::Error refused = Refused(answer);
  answer.body->Close();
  return errs::Fail(refused);
}

}  // namespace kalvento::syncclient
