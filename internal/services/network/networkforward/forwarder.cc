#include "internal/services/network/networkforward/forwarder.h"

#include <algorithm>
#include <array>
#include <set>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/path.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::networkforward {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// The fields of one connection, never passed on (RFC 9110, 7.6.1), and the
// window's own credentials, which the client replaces with its own.
bool HopByHop(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames{"connection",
                                                          "keep-alive",
                                                          "proxy-connection",
                                                          "proxy-authenticate",
                                                          "proxy-authorization",
                                                          "te",
                                                          "trailer",
                                                          "transfer-encoding",
                                                          "upgrade"};
  const std::string lower = Lower(name);
  return std::find(kNames.begin(), kNames.end(), lower) != kNames.end();
}

// The names the Connection field lists, lower-cased.
std::set<std::string> ConnectionListed(const httpx::Header& header) {
  std::set<std::string> out;
  for (const std::string& line : header.Values("Connection")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = textfold::TrimSpace(rest.substr(0, comma));
      if (!item.empty()) out.insert(Lower(item));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

bool Dropped(std::string_view name, const std::set<std::string>& listed) {
  return HopByHop(name) || listed.contains(Lower(name));
}

errs::Error TooLarge() { return apperr::New("network.response_too_large"); }

}  // namespace

errs::Error ServerRequired() {
  return apperr::New("internal.unavailable").Wrap(kErrServerRequired);
}

// The contexts of the verified actors: each ends when the staff member's
// session changes.
struct Forwarder::Watchers {
  sync::Mutex mu;
  std::uint64_t next KV_GUARDED_BY(mu) = 0;
  std::map<std::uint64_t, ctx::CancelFunc> open KV_GUARDED_BY(mu);
  std::string session KV_GUARDED_BY(mu);

  void SessionIs(const std::string& value) KV_EXCLUDES(mu) {
    std::map<std::uint64_t, ctx::CancelFunc> ended;
    {
      sync::MutexLock hold(mu);
      if (value == session) return;
      session = value;
      ended.swap(open);
    }
    for (auto& [id, cancel] : ended) cancel();
  }
};

errs::Result<std::unique_ptr<Forwarder>> Forwarder::New(
    const bootstrap::ServerConnectionDocument& document, const ossl::SecretBytes& device_token,
    std::int64_t response_limit, std::string client_version, httpx::DialFunc dial) {
  if (response_limit <= 0) {
    return errs::Fail(errs::New("networkclient: an explicit positive response limit is required"));
  }
  KV_ASSIGN_OR_RETURN(const urlx::URL origin, urlx::Parse(document.origin));
  if (origin.scheme != "https" || origin.host.empty()) return errs::Fail(ServerRequired());
  std::unique_ptr<Forwarder> forwarder(new Forwarder());
  forwarder->origin_ = "https://" + origin.host;
  forwarder->host_ = origin.host;
  forwarder->limit_ = response_limit;
  forwarder->client_version_ = std::move(client_version);
  forwarder->token_ = device_token;
  forwarder->watchers_ = std::make_shared<Watchers>();
  if (!document.ca_certificate_pem.empty()) {
    KV_ASSIGN_OR_RETURN(httpx::CertPool roots,
                        httpx::CertPool::FromPEM(document.ca_certificate_pem));
    httpx::ClientOptions options;
    options.roots = std::move(roots);
    options.dial = std::move(dial);
    options.user_agent = "";
    forwarder->http_.emplace(std::move(options));
  }
  return forwarder;
}

std::string Forwarder::SessionCookie() const {
  for (const auto& [name, value] : jar_.Cookies(host_, "/api/v1/")) {
    if (name == kSessionCookie) return value;
  }
  return "";
}

httpx::Header Forwarder::OutboundHeader(const httpx::Header& from, std::string_view path) const {
  const std::set<std::string> listed = ConnectionListed(from);
  httpx::Header out;
  for (const auto& [name, value] : from.fields()) {
    if (Dropped(name, listed)) continue;
    const std::string lower = Lower(name);
    if (lower == "cookie" || lower == "authorization" || lower == "host" ||
        lower == "content-length" || lower == "x-kalvento-device-token") {
      continue;
    }
    out.Add(name, value);
  }
  out.Set(kClientVersionHeader, client_version_);
  std::string cookies;
  for (const auto& [name, value] : jar_.Cookies(host_, path)) {
    if (!cookies.empty()) cookies += "; ";
    cookies += name + "=" + value;
  }
  if (!cookies.empty()) out.Set("Cookie", cookies);
  return out;
}

std::vector<httpx::SecretField> Forwarder::Credentials() const {
  // Reserved up front, so that no plain copy of the token is left behind
  // by a growing buffer.
  std::string value;
  value.reserve(7 + token_.size());
  value.append("Bearer ").append(token_.view());
  std::vector<httpx::SecretField> fields;
  fields.push_back({"Authorization", ossl::SecretBytes::Adopt(std::move(value))});
  return fields;
}

void Forwarder::Remember(std::string_view path, const httpx::Header& header) const {
  const std::vector<std::string> lines = header.Values("Set-Cookie");
  if (lines.empty()) return;
  jar_.SetCookies(host_, path, lines);
  watchers_->SessionIs(SessionCookie());
}

errs::Result<Reply> Forwarder::Exchange(const ctx::Context& c, std::string_view method,
                                        std::string_view path_and_query,
                                        std::optional<std::string> body) const {
  if (!http_) return errs::Fail(ServerRequired());
  KV_ASSIGN_OR_RETURN(
      httpx::ClientRequest request,
      httpx::NewClientRequest(method, origin_ + std::string(path_and_query), std::move(body)));
  if (request.url.host != host_) return errs::Fail(ServerRequired());
  httpx::Header base;
  if (request.body && !request.body->empty()) base.Set("Content-Type", "application/json");
  request.header = OutboundHeader(base, request.url.path);
  request.secret_header = Credentials();
  const std::string path = request.url.path;
  KV_ASSIGN_OR_RETURN(httpx::ClientResponse answer, http_->Do(c, std::move(request)));
  Remember(path, answer.header);
  if (answer.content_length > limit_) return errs::Fail(TooLarge());
  KV_ASSIGN_OR_RETURN(std::string text,
                      httpx::ReadUpTo(*answer.body, static_cast<std::size_t>(limit_) + 1));
  if (static_cast<std::int64_t>(text.size()) > limit_) return errs::Fail(TooLarge());
  return Reply{answer.status, std::move(answer.header), std::move(text)};
}

errs::Result<void> Forwarder::Forward(httpx::ResponseWriter& w, httpx::Request& r) const {
  if (!http_) return errs::Fail(ServerRequired());
  urlx::URL target;
  target.scheme = "https";
  target.host = host_;
  target.path = httpx::CleanPath(r.url.path);
  target.raw_query = r.url.raw_query;
  httpx::ClientRequest request;
  request.method = r.method;
  request.url = target;
  request.header = OutboundHeader(r.header, target.path);
  request.secret_header = Credentials();
  if (r.body) {
    auto body = httpx::ReadUpTo(*r.body, static_cast<std::size_t>(limit_) + 1);
    if (!body) return errs::Fail(apperr::New("internal.unavailable"));
    if (static_cast<std::int64_t>(body->size()) > limit_) {
      return errs::Fail(apperr::New("request.body_too_large"));
    }
    request.body = std::move(*body);
  }
  auto answer = http_->Do(r.context, std::move(request));
  if (!answer) return errs::Fail(ServerRequired());
  Remember(target.path, answer->header);
  if (answer->content_length > limit_) return errs::Fail(TooLarge());
  const std::set<std::string> listed = ConnectionListed(answer->header);
  for (const auto& [name, value] : answer->header.fields()) {
    const std::string lower = Lower(name);
    if (Dropped(name, listed) || lower == "set-cookie" || lower == "content-length") continue;
    w.header().Add(name, value);
  }
  if (answer->content_length >= 0) {
    w.header().Set("Content-Length", std::to_string(answer->content_length));
  }
  w.WriteHeader(answer->status);
  std::int64_t left = limit_;
  std::array<char, 64 * 1024> buffer{};
  while (left > 0) {
    auto n = answer->body->Read(buffer);
    if (!n || *n == 0) break;
    const std::size_t take = std::min<std::size_t>(*n, static_cast<std::size_t>(left));
    if (!w.Write(std::string_view(buffer.data(), take))) break;
    left -= static_cast<std::int64_t>(take);
  }
  answer->body->Close();
  return {};
}

std::optional<std::function<void()>> Forwarder::WatchSession(const std::string& session,
                                                             ctx::CancelFunc end) const {
  std::uint64_t id = 0;
  {
    sync::MutexLock hold(watchers_->mu);
    if (watchers_->session != session && !watchers_->session.empty()) {
      end();
      return std::nullopt;
    }
    watchers_->session = session;
    id = watchers_->next++;
    watchers_->open.emplace(id, end);
  }
  return [watchers = watchers_, id, end] {
    {
      sync::MutexLock hold(watchers->mu);
      watchers->open.erase(id);
    }
    end();
  };
}

}  // namespace kalvento::networkforward
