/*
 * Judges and rewrites the parts of a guarded exchange without keeping state between calls. A
 * target has to pass ParseTarget before OriginOf sees it, because OriginOf writes https without
 * looking at the scheme. A redirect leads back into ParseTarget through NextTarget, so a new
 * target meets the same checks as the first. CrossOriginHeader expects names that NormalizedHeader
 * has already brought into canonical spelling.
 */
#include "internal/platform/transport/rules.h"

#include <algorithm>
#include <array>

#include "internal/platform/format/format.h"

namespace kalvento::transport {
namespace {

constexpr std::int64_t kDefaultRedirects = 3;
constexpr std::int64_t kMaxRedirects = 5;
constexpr std::int64_t kDefaultResponseBytes = 4 << 20;
constexpr std::int64_t kMaxResponseBytes = 32 << 20;
constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(15);
constexpr std::chrono::nanoseconds kMaxTimeout = std::chrono::seconds(60);

// The leading dot ties a match to a whole label: "a.local" is refused while "mylocal" is not. The
// bare "localhost" therefore needs its own test in IsRefusedHost.
constexpr std::array<std::string_view, 4> kRefusedSuffixes = {".localhost", ".local", ".internal",
                                                              ".lan"};
// In canonical spelling, since the comparison with the canonical key is case-sensitive.
constexpr std::array<std::string_view, 4> kDroppedHeaders = {"Host", "Connection",
                                                             "Transfer-Encoding", "Content-Length"};
constexpr std::array<std::string_view, 6> kCrossOriginHeaders = {
    "Accept", "Accept-Encoding", "Accept-Language", "Cache-Control", "Range", "User-Agent"};

// Changes ASCII letters only, whatever the locale: 'A' (65) becomes 'a' (97).
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Expects a host already in lower case; "LocalHost" would match nothing here.
bool IsRefusedHost(const std::string& host) {
  if (host.empty() || host == "localhost") return true;
  return std::any_of(kRefusedSuffixes.begin(), kRefusedSuffixes.end(),
                     [&](std::string_view suffix) { return host.ends_with(suffix); });
}

}  // namespace

errs::Result<urlx::URL> ParseTarget(std::string_view text) {
  // The length is tested before parsing, so an overlong text costs no parse.
  if (text.empty() || text.size() > kMaxURLBytes) return errs::Fail(kErrTargetUnusable);
  auto url = urlx::Parse(text);
  if (!url) return errs::Fail(errs::Errorf("%w: %w", kErrTargetUnusable, url.error()));
  if (Lower(url->scheme) != "https") return errs::Fail(kErrNotHTTPS);
  if (url->user) return errs::Fail(kErrCredentials);
  return std::move(*url);
}

errs::Result<std::vector<netaddr::Addr>> PublicAddresses(const ctx::Context& c,
                                                         const urlx::URL& url,
                                                         const ResolveFunc& resolve,
                                                         const ReachableFunc& reachable) {
  const std::string host = Lower(url.Hostname());
  if (IsRefusedHost(host)) return errs::Fail(kErrNotPublic);
  std::vector<netaddr::Addr> ips;
  // An IP literal skips the resolver but meets the same address test below.
  if (auto [ip, ok] = netaddr::Parse(host); ok) {
    ips.push_back(ip);
  } else {
    KV_ASSIGN_OR_RETURN(ips, resolve(c, host));
  }
  if (ips.empty())
    return errs::Fail(errs::Errorf("%w: %s resolves to nothing", kErrNotPublic, host));
  // One refused address refuses the whole host, because the dialer may use whichever of them
  // answers.
  for (auto& ip : ips) {
    if (!ip.IsValid() || !reachable(ip)) {
      return errs::Fail(errs::Errorf("%w: %s", kErrNotPublic, host));
    }
    ip = ip.Unmap();
  }
  return ips;
}

std::string OriginOf(const urlx::URL& url) {
  std::string origin = "https://" + Lower(url.Hostname());
  const std::string port = url.Port();
  if (!port.empty() && port != "443") origin += ":" + port;
  return origin;
}

errs::Result<urlx::URL> NextTarget(const urlx::URL& current, std::string_view location) {
  auto ref = urlx::Parse(location);
  if (!ref) return errs::Fail(errs::Errorf("%w: %w", kErrRedirectInvalid, ref.error()));
  return ParseTarget(current.ResolveReference(*ref).String());
}

std::int64_t ClampRedirects(std::int64_t n) {
  if (n <= 0) return kDefaultRedirects;
  return std::min(n, kMaxRedirects);
}

std::int64_t ClampResponseBytes(std::int64_t n) {
  if (n <= 0) return kDefaultResponseBytes;
  return std::min(n, kMaxResponseBytes);
}

std::chrono::nanoseconds ClampTimeout(std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return kDefaultTimeout;
  return std::min(d, kMaxTimeout);
}

std::string NormalizedMethod(std::string_view method) {
  auto space = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
  };
  while (!method.empty() && space(method.front())) method.remove_prefix(1);
  while (!method.empty() && space(method.back())) method.remove_suffix(1);
  if (method.empty()) return "GET";
  std::string out(method);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  }
  return out;
}

httpx::Header NormalizedHeader(const httpx::Header& header) {
  httpx::Header out;
  for (const auto& [name, value] : header.fields()) {
    const std::string key = httpx::CanonicalHeaderKey(name);
    if (std::find(kDroppedHeaders.begin(), kDroppedHeaders.end(), key) != kDroppedHeaders.end()) {
      continue;
    }
    // Adding instead of replacing keeps repeated names: x-trace and X-TRACE end up as two values
    // of X-Trace.
    out.Add(key, value);
  }
  return out;
}

httpx::Header CrossOriginHeader(const httpx::Header& header) {
  httpx::Header out;
  for (const auto& [name, value] : header.fields()) {
    if (std::find(kCrossOriginHeaders.begin(), kCrossOriginHeaders.end(), name) !=
        kCrossOriginHeaders.end()) {
      out.Add(name, value);
    }
  }
  return out;
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A changed method also tells Do to drop the body. HEAD survives a 303, PUT survives a 301, and
// 307 and 308 change nothing.
std::string RedirectedMethod(int status, const std::string& method) {
  if (status == 303 && method != "HEAD") return "GET";
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  return method;
}

}  // namespace kalvento::transport
