#pragma once

// The window's cookies kept on the program's side. The web view of the
// window may or may not keep cookies itself; the runtime's window routes
// (the administration console among them) need theirs back on every later
// window request. So the handler remembers every cookie an answer sets, in
// an in-memory jar under one fixed host name, and adds the remembered ones
// to later requests that do not carry a cookie of the same name already
// (a cookie the web view sends wins).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::windowcookies {

// The host of every cookie URL: a name in a reserved domain that never
// resolves, so no remembered cookie can belong to a real site.
inline constexpr std::string_view kDesktopCookieHost = "kalvento-window.invalid";

// A cookie jar for one scheme ("https"), safe for concurrent use; without a
// public-suffix list, so a Domain attribute is accepted whenever the host
// lies under it. Cookies are kept for this process only.
class DesktopCookieJar {
 public:
  // `now` stamps expiry (the system clock when absent).
  explicit DesktopCookieJar(clock::NowFunc now = nullptr);

  // Stores the cookies of the "Set-Cookie" lines an answer to https://host
  // + path carried. Lines that are not cookies are skipped; a cookie that
  // has expired, or whose Max-Age is zero or less, removes its stored
  // namesake.
  void SetCookies(std::string_view host, std::string_view path,
                  const std::vector<std::string>& set_cookie_lines);
  // The (name, value) pairs to send to https://host + path: longest path
  // first, then the oldest first.
  std::vector<std::pair<std::string, std::string>> Cookies(std::string_view host,
                                                           std::string_view path);

 private:
  struct Entry {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool host_only = true;
    bool secure = false;
    bool persistent = false;
    std::int64_t expires = 0;  // Unix seconds, when persistent
    std::uint64_t creation = 0;
  };

  std::int64_t NowSeconds() const;

  clock::NowFunc now_;
  sync::Mutex mu_;
  // Keyed by domain, path and name.
  std::map<std::string, Entry> entries_ KV_GUARDED_BY(mu_);
  std::uint64_t next_creation_ KV_GUARDED_BY(mu_) = 0;
};

// next with the remembered cookies, behind a new, empty jar of its own.
httpx::Handler DesktopCookieHandler(httpx::Handler next, clock::NowFunc now = nullptr);

}  // namespace kalvento::windowcookies
