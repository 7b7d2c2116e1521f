/*
 * Remembers the cookies that answers set and puts them back on later requests. The handler asks
 * the jar for cookies matching the request path, adds those whose names the request lacks, and
 * calls the next handler with a wrapped writer. That wrapper hands the Set-Cookie lines to the jar
 * once, at the first status or body write or after the handler returns. The jar parses each line,
 * settles its domain, path and expiry, and then stores, replaces or removes an entry under its
 * mutex.
 */
#include "internal/platform/windowcookies/windowcookies.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>

#include "internal/platform/httpx/token.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::windowcookies {
namespace {

// Text made only of blanks gives an empty view.
std::string_view CookieTrim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string CookieLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Compared as unsigned, since bytes from 0x80 up may be negative as a plain char. Space and comma
// are allowed, which is why DesktopCookiePair may have to quote.
bool CookieValueByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x7F && c != '"' && c != ';' && c != '\\';
}

// The whole text must be a number: "1a" stops early and is refused. A leading minus would parse,
// but CookieExpiry has already turned dashes into blanks.
std::optional<int> CookieDigits(std::string_view s) {
  int v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", also with dashes in the date
// ("06-Nov-1994"): Unix seconds, or none for any other form.
std::optional<std::int64_t> CookieExpiry(std::string_view text) {
  // Whatever stands before the comma is ignored, so the weekday is not compared with the date.
  const std::size_t comma = text.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  std::string date(text.substr(comma + 2));
  std::replace(date.begin(), date.end(), '-', ' ');
  // "DD Mon YYYY HH:MM:SS GMT"
  if (date.size() != 24 || date[2] != ' ' || date[6] != ' ' || date[11] != ' ' || date[14] != ':' ||
      date[17] != ':' || date.substr(20) != " GMT") {
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 12> kMonths{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto month = std::find(kMonths.begin(), kMonths.end(), std::string_view(date).substr(3, 3));
  const auto day = CookieDigits(std::string_view(date).substr(0, 2));
  const auto year = CookieDigits(std::string_view(date).substr(7, 4));
  const auto hour = CookieDigits(std::string_view(date).substr(12, 2));
  const auto minute = CookieDigits(std::string_view(date).substr(15, 2));
  const auto second = CookieDigits(std::string_view(date).substr(18, 2));
  if (month == kMonths.end() || !day || !year || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day ymd{
      std::chrono::year(*year),
      std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
      std::chrono::day(static_cast<unsigned>(*day))};
  // Days that do not exist, such as 31 Feb, fail ok(). Second 60 is accepted for leap seconds and
  // counts as the first second of the next minute.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  // For 06 Nov 1994 08:49:37 this is 9075 * 86400 + 31777 = 784111777.
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

struct ParsedSetCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = false;
  std::optional<std::int64_t> max_age;  // seconds; zero or less removes
  std::optional<std::int64_t> expires;  // Unix seconds
};

// Returns none when the name or value is unusable. A bad Max-Age or Expires does not reject the
// cookie, and unknown attributes such as HttpOnly are passed over.
std::optional<ParsedSetCookie> ParseSetCookie(std::string_view line) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t semi = line.find(';');
    // Runs at least once, even for an empty line, so parts[0] exists below.
    parts.push_back(CookieTrim(line.substr(0, semi)));
    if (semi == std::string_view::npos) break;
    line = line.substr(semi + 1);
  }
  const std::size_t eq = parts[0].find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  ParsedSetCookie c;
  const std::string_view name = CookieTrim(parts[0].substr(0, eq));
  std::string_view value = CookieTrim(parts[0].substr(eq + 1));
  if (name.empty() || !std::all_of(name.begin(), name.end(), httpx::IsTokenByte)) {
    return std::nullopt;
  }
  // The size test keeps a lone quote from being taken for both ends. Only the outer pair goes:
  // "q"x" becomes q"x, which the next check refuses for its inner quote.
  if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (!std::all_of(value.begin(), value.end(), CookieValueByte)) return std::nullopt;
  c.name = std::string(name);
  c.value = std::string(value);
  // Attributes are read in order, so a repeated Path or Domain takes the last value.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::size_t aeq = parts[i].find('=');
    const std::string key = CookieLower(CookieTrim(parts[i].substr(0, aeq)));
    const std::string_view val =
        aeq == std::string_view::npos ? std::string_view() : CookieTrim(parts[i].substr(aeq + 1));
    if (key == "secure") {
      c.secure = true;
    } else if (key == "domain") {
      c.domain = std::string(val);
    } else if (key == "path") {
      c.path = std::string(val);
    } else if (key == "max-age") {
      std::int64_t seconds = 0;
      auto [end, ec] = std::from_chars(val.data(), val.data() + val.size(), seconds);
      // Trailing text or a number too large for 64 bits leaves max_age as it was.
      if (!val.empty() && ec == std::errc() && end == val.data() + val.size()) c.max_age = seconds;
    } else if (key == "expires") {
      c.expires = CookieExpiry(val);
    }
  }
  return c;
}

// The directory of the request path: "/a/b" → "/a", "/a" → "/".
std::string CookieDefaultPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return "/";
  const std::size_t last = path.rfind('/');
  if (last == 0) return "/";
  return std::string(path.substr(0, last));
}

// cookie_path must not be empty, which SetCookies ensures by storing only paths that begin with
// "/". The match ends at a segment border: "/api/v1" covers "/api/v1/auth" but not "/api/v10".
bool CookiePathMatch(std::string_view cookie_path, std::string_view request_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // The request path is longer than the prefix here, since equality was handled above, so the
  // index is in range.
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// The host must be strictly longer, which keeps the index of the dot valid. "a.invalid" lies under
// "invalid", but "ainvalid" does not.
bool CookieDotSuffix(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

DesktopCookieJar::DesktopCookieJar(clock::NowFunc now) : now_(std::move(now)) {}

// Rounds down to whole seconds, the unit in which expiry is stored.
std::int64_t DesktopCookieJar::NowSeconds() const {
  const clock::Instant t = now_ ? now_() : clock::Now();
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

void DesktopCookieJar::SetCookies(std::string_view host_text, std::string_view path,
                                  const std::vector<std::string>& set_cookie_lines) {
  const std::string host = CookieLower(host_text);
  // Read before the lock is taken, so the clock function does not run under mu_; all lines share
  // this one time.
  const std::int64_t now = NowSeconds();
  sync::MutexLock lock(mu_);
  for (const std::string& line : set_cookie_lines) {
    std::optional<ParsedSetCookie> c = ParseSetCookie(line);
    if (!c) continue;
    Entry e;
    e.name = c->name;
    e.value = c->value;
    e.secure = c->secure;
    e.path = c->path.empty() || c->path.front() != '/' ? CookieDefaultPath(path) : c->path;
    std::string domain = CookieLower(c->domain);
    // ".invalid" and "invalid" therefore lead to the same key.
    if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    if (domain.empty()) {
      e.domain = host;
    } else if (domain == host || CookieDotSuffix(host, domain)) {
      e.domain = domain;
      e.host_only = false;
    } else {
      continue;  // a host may not set cookies for another domain
    }
    // Equal names under different paths or domains are separate entries, so a removal must give
    // the same domain and path as the cookie it is meant for.
    const std::string key = e.domain + ';' + e.path + ';' + e.name;
    bool remove = false;
    // Max-Age takes precedence; Expires counts only without it.
    if (c->max_age) {
      if (*c->max_age <= 0) {
        remove = true;
      } else {
        e.persistent = true;
        // Capped at the largest value, because adding a huge Max-Age to now would overflow.
        e.expires = *c->max_age > std::numeric_limits<std::int64_t>::max() - now
                        ? std::numeric_limits<std::int64_t>::max()
                        : now + *c->max_age;
      }
    } else if (c->expires) {
      if (*c->expires <= now) {
        remove = true;
      } else {
        e.persistent = true;
        e.expires = *c->expires;
      }
    }
    const auto it = entries_.find(key);
    if (remove) {
      if (it != entries_.end()) entries_.erase(it);
      continue;
    }
    // A replaced cookie keeps its number and so its place in the order that Cookies returns.
    e.creation = it != entries_.end() ? it->second.creation : next_creation_++;
    entries_.insert_or_assign(key, std::move(e));
  }
}

std::vector<std::pair<std::string, std::string>> DesktopCookieJar::Cookies(
    std::string_view host_text, std::string_view path) {
  const std::string host = CookieLower(host_text);
  const std::string request_path = path.empty() ? std::string("/") : std::string(path);
  const std::int64_t now = NowSeconds();
  // Points into the map. Erasing other entries leaves these pointers valid, and the lock is held
  // until the values are copied out.
  std::vector<const Entry*> chosen;
  sync::MutexLock lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& e = it->second;
    // Expired entries are dropped whatever host or path was asked for; a cookie expires in the
    // very second it names.
    if (e.persistent && e.expires <= now) {
      it = entries_.erase(it);
      continue;
    }
    const bool domain_ok = host == e.domain || (!e.host_only && CookieDotSuffix(host, e.domain));
    if (domain_ok && CookiePathMatch(e.path, request_path)) chosen.push_back(&e);
    ++it;
  }
  // Creation numbers are unique, so no two entries tie and the order is fully determined.
  std::sort(chosen.begin(), chosen.end(), [](const Entry* a, const Entry* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->creation < b->creation;
  });
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(chosen.size());
  for (const Entry* e : chosen) out.emplace_back(e->name, e->value);
  return out;
}

namespace {

// Remembers the answer's cookies once: at its first status or body byte,
// or after the handler returned.
class DesktopCookieResponse final : public httpx::ResponseWriter {
 public:
  // Keeps a reference to w, so it must not outlive the call that it wraps.
  DesktopCookieResponse(httpx::ResponseWriter& w,
                        std::function<void(const httpx::Header&)> remember)
      : w_(w), remember_(std::move(remember)) {}

  httpx::Header& header() override { return w_.header(); }
  void WriteHeader(int status) override {
    // Must precede the forwarded call, so that the jar holds the cookies before the status goes
    // out. Cookies added to the header later are not remembered.
    Remember();
    w_.WriteHeader(status);
  }
  errs::Result<std::size_t> Write(std::string_view data) override {
    Remember();
    return w_.Write(data);
  }
  httpx::WriterCapabilities Capabilities() override { return w_.Capabilities(); }

  void Remember() {
    std::call_once(once_, [&] { remember_(w_.header()); });
  }

 private:
  httpx::ResponseWriter& w_;
  std::function<void(const httpx::Header&)> remember_;
  std::once_flag once_;
};

// A value with a space or comma is quoted: a and "x y" give a="x y". Nothing needs escaping, as
// CookieValueByte refuses quotes and backslashes.
std::string DesktopCookiePair(const std::string& name, const std::string& value) {
  const bool quote = value.find_first_of(" ,") != std::string::npos;
  return quote ? name + "=\"" + value + "\"" : name + "=" + value;
}

}  // namespace

httpx::Handler DesktopCookieHandler(httpx::Handler next, clock::NowFunc now) {
  // Shared ownership lets every copy of the returned handler use the same jar.
  auto jar = std::make_shared<DesktopCookieJar>(std::move(now));
  return [jar, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
    // A copy, so the answer's cookies are filed under the path that was asked for even if next
    // changes the request.
    const std::string path = r.url.path;
    std::vector<std::string> carried;
    for (auto& [name, value] : r.Cookies()) carried.push_back(name);
    std::string added;
    for (const auto& [name, value] : jar->Cookies(kDesktopCookieHost, path)) {
      if (std::find(carried.begin(), carried.end(), name) != carried.end()) continue;
      if (!added.empty()) added += "; ";
      added += DesktopCookiePair(name, value);
    }
    // Added as a further Cookie value, leaving what the request already carried untouched.
    if (!added.empty()) r.header.Add("Cookie", added);
    DesktopCookieResponse response(w, [&](const httpx::Header& h) {
      jar->SetCookies(kDesktopCookieHost, path, h.Values("Set-Cookie"));
    });
    next(response, r);
    // An answer that set cookies but wrote nothing is complete only now.
    response.Remember();
  };
}

}  // namespace kalvento::windowcookies
