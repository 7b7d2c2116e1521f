#include "app/networkclient/client.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "internal/httpapi/auth_routes.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/httpx/path.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::app::networkclient {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

constexpr auto kVerifyLimit = std::chrono::seconds(10);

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

// The contexts of the verified actors: each ends when the staff member's
// session changes.
struct Client::Watchers {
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

errs::Result<std::shared_ptr<Client>> Client::New(const startup::NetworkConnection& connection,
                                                  std::string client_version,
                                                  httpx::DialFunc dial) {
  if (connection.response_limit <= 0) return errs::Fail(startup::kErrNetworkResponseLimit);
  KV_ASSIGN_OR_RETURN(const urlx::URL origin, urlx::Parse(connection.document.origin));
  if (origin.scheme != "https" || origin.host.empty()) return errs::Fail(ServerRequired());
  std::shared_ptr<Client> client(new Client());
  client->origin_ = "https://" + origin.host;
  client->host_ = origin.host;
  client->limit_ = connection.response_limit;
  client->client_version_ = std::move(client_version);
  client->token_ = connection.device_token;
  client->watchers_ = std::make_shared<Watchers>();
  if (!connection.document.ca_certificate_pem.empty()) {
    KV_ASSIGN_OR_RETURN(httpx::CertPool roots,
                        httpx::CertPool::FromPEM(connection.document.ca_certificate_pem));
    httpx::ClientOptions options;
    options.roots = std::move(roots);
    options.dial = std::move(dial);
    options.user_agent = "";
    client->http_.emplace(std::move(options));
  }
  return client;
}

std::string Client::SessionCookie() const {
  for (const auto& [name, value] : jar_.Cookies(host_, "/api/v1/")) {
    if (name == kSessionCookie) return value;
  }
  return "";
}

httpx::Header Client::OutboundHeader(const httpx::Header& from, std::string_view path) const {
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
  out.Set("Authorization", "Bearer " + std::string(token_.view()));
  out.Set(kClientVersionHeader, client_version_);
  std::string cookies;
  for (const auto& [name, value] : jar_.Cookies(host_, path)) {
    if (!cookies.empty()) cookies += "; ";
    cookies += name + "=" + value;
  }
  if (!cookies.empty()) out.Set("Cookie", cookies);
  return out;
}

void Client::Remember(std::string_view path, const httpx::Header& header) const {
  const std::vector<std::string> lines = header.Values("Set-Cookie");
  if (lines.empty()) return;
  jar_.SetCookies(host_, path, lines);
  watchers_->SessionIs(SessionCookie());
}

errs::Result<Reply> Client::Exchange(const ctx::Context& c, std::string_view method,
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
  const std::string path = request.url.path;
  KV_ASSIGN_OR_RETURN(httpx::ClientResponse answer, http_->Do(c, std::move(request)));
  Remember(path, answer.header);
  if (answer.content_length > limit_) return errs::Fail(TooLarge());
  KV_ASSIGN_OR_RETURN(std::string text,
                      httpx::ReadUpTo(*answer.body, static_cast<std::size_t>(limit_) + 1));
  if (static_cast<std::int64_t>(text.size()) > limit_) return errs::Fail(TooLarge());
  return Reply{answer.status, std::move(answer.header), std::move(text)};
}

void Client::Forward(httpx::ResponseWriter& w, httpx::Request& r) const {
  auto fail = [&w](const errs::Error& err) { httpapi::response::Error(w, err); };
  if (!http_) return fail(ServerRequired());
  urlx::URL target;
  target.scheme = "https";
  target.host = host_;
  target.path = httpx::CleanPath(r.url.path);
  target.raw_query = r.url.raw_query;
  httpx::ClientRequest request;
  request.method = r.method;
  request.url = target;
  request.header = OutboundHeader(r.header, target.path);
  if (r.body) {
    auto body = httpx::ReadUpTo(*r.body, static_cast<std::size_t>(limit_) + 1);
    if (!body) return fail(apperr::New("internal.unavailable"));
    if (static_cast<std::int64_t>(body->size()) > limit_) {
      return fail(apperr::New("request.body_too_large"));
    }
    request.body = std::move(*body);
  }
  auto answer = http_->Do(r.context, std::move(request));
  if (!answer) return fail(ServerRequired());
  Remember(target.path, answer->header);
  if (answer->content_length > limit_) return fail(TooLarge());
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
}

errs::Result<httpapi::LocalActor> Client::VerifyLocalActor(const ctx::Context& c) const {
  const std::string before = SessionCookie();
  if (before.empty()) return errs::Fail(kErrLocalSessionEnded);
  auto [limited, cancel] = ctx::WithTimeout(c, kVerifyLimit);
  errs::Result<Reply> reply = Exchange(limited, "GET", kDeviceSessionPath);
  cancel();
  if (!reply) return errs::Fail(reply.error());
  if (reply->status == 401) return errs::Fail(kErrLocalSessionEnded);
  if (reply->status != 200) return errs::Fail(apperr::New("internal.unavailable"));
  if (SessionCookie() != before) return errs::Fail(kErrLocalSessionEnded);
  httpapi::SessionView view;
  KV_TRY(jsonx::Decode(reply->body, view));
  // A demonstration server's pharmacy is "demo"; the local handlers decide
  // whether its session may use the workstation's devices.
  KV_ASSIGN_OR_RETURN(const tenant::ID tenant, networksetup::ParseServerTenant(view.pharmacy.id));
  httpapi::LocalActor actor;
  actor.station = view.workstation.id;
  actor.device = view.device_id.value_or("");
  actor.session.subject = view.user.id;
  actor.session.scope = authz::Scope::kTenant;
  actor.session.tenant = tenant;
  actor.session.role = httpapi::RoleOf(view.user.role);
  actor.session.version = view.session.session_version;
  actor.session.expires_at = view.session.expires_at.Time();
  auto [tied, end] = ctx::WithCancel(c);
  std::uint64_t id = 0;
  {
    sync::MutexLock hold(watchers_->mu);
    if (watchers_->session != before && !watchers_->session.empty()) {
      end();
      return errs::Fail(kErrLocalSessionEnded);
    }
    watchers_->session = before;
    id = watchers_->next++;
    watchers_->open.emplace(id, end);
  }
  actor.context = tied;
  actor.release = [watchers = watchers_, id, end] {
    {
      sync::MutexLock hold(watchers->mu);
      watchers->open.erase(id);
    }
    end();
  };
  return actor;
}

}  // namespace kalvento::app::networkclient
