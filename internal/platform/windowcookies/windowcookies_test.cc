#include "internal/platform/windowcookies/windowcookies.h"

#include <gtest/gtest.h>

#include "app/apptest/native_server_test_support.h"

namespace kalvento::windowcookies {
namespace {

using CookiePairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kCookieHost = kDesktopCookieHost;

TEST(StartupDesktopCookieJarTest, KeepsReplacesAndDropsCookiesByDomainPathAndExpiry) {
  clock::Instant now = *clock::ParseRFC3339("2025-03-07T09:15:00Z");
  // The clock reads the local variable by reference, so adding to now below moves the jar's time.
  DesktopCookieJar jar([&] { return now; });
  jar.SetCookies(
      kCookieHost, "/api/v1/auth/login",
      {"session=one; Path=/; HttpOnly; Secure; SameSite=Lax", "deep=d; Path=/api/v1",
       "here=h",  // default path: /api/v1/auth
       "short=s; Path=/; Max-Age=60", "until=u; Path=/; Expires=Fri, 07 Mar 2025 10:00:00 GMT",
       "foreign=f; Domain=example.org", "wide=w; Path=/; Domain=.invalid", "not a cookie",
       "=nameless", "bad=\"q\"x\""});
  struct Case {
    const char* path;
    CookiePairs want;
  };
  // Longer paths come first: "here" has "/api/v1/auth" and "deep" has "/api/v1". The rest share
  // "/" and follow in the order they were set.
  const Case cases[] = {
      {"/api/v1/auth/session",
       {{"here", "h"},
        {"deep", "d"},
        {"session", "one"},
        {"short", "s"},
        {"until", "u"},
        {"wide", "w"}}},
      {"/api/v1",
       {{"deep", "d"}, {"session", "one"}, {"short", "s"}, {"until", "u"}, {"wide", "w"}}},
      {"/api/v10", {{"session", "one"}, {"short", "s"}, {"until", "u"}, {"wide", "w"}}},
      {"", {{"session", "one"}, {"short", "s"}, {"until", "u"}, {"wide", "w"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(jar.Cookies(kCookieHost, c.path), c.want);
  }
  // Only "wide" named a domain, so it alone reaches another host under "invalid"; the others are
  // bound to the host that set them.
  EXPECT_EQ(jar.Cookies("other.invalid", "/"), (CookiePairs{{"wide", "w"}}));

  // Replacing keeps the first one's place; Max-Age=0 and a past date remove.
  now += std::chrono::seconds(61);
  // "until" gives no path, but the request path "/" defaults to "/", so it hits the stored entry.
  // "wide" matches although it was first set with a leading dot.
  jar.SetCookies(kCookieHost, "/",
                 {"session=two; Path=/", "until=x; Expires=Thu, 01-Jan-1970 00:00:01 GMT",
                  "wide=gone; Domain=invalid; Max-Age=0"});
  // "short" is gone without a removal line, its 60 seconds having passed.
  EXPECT_EQ(jar.Cookies(kCookieHost, "/"), (CookiePairs{{"session", "two"}}));
}

TEST(StartupDesktopCookieHandlerTest, RemembersSetCookiesAndLetsTheWebViewWin) {
  std::vector<std::string> seen;
  const httpx::Handler runtime = [&](httpx::ResponseWriter& w, httpx::Request& r) {
    std::string cookies;
    for (const auto& [name, value] : r.Cookies()) cookies += name + "=" + value + ";";
    seen.push_back(cookies);
    if (r.url.path == "/login") {
      // Sets its cookies and writes nothing at all.
      w.header().Add("Set-Cookie", "kalvento_server_administration=console; Path=/; HttpOnly");
      w.header().Add("Set-Cookie", "kalvento_session=staff; Path=/api; HttpOnly");
    } else if (r.url.path == "/logout") {
      w.header().Add("Set-Cookie", "kalvento_session=; Path=/api; Max-Age=0");
      w.WriteHeader(204);
    }
  };
  const httpx::Handler handler = DesktopCookieHandler(runtime);
  app::apptest::NativeServe(handler, "GET", "/");
  app::apptest::NativeServe(handler, "POST", "/login");
  app::apptest::NativeServe(handler, "GET", "/api/v1/info");
  httpx::Request own = app::apptest::NativeRequest("GET", "/api/v1/info");
  own.header.Add("Cookie", "kalvento_session=from-webview");
  app::apptest::NativeServe(handler, own);
  // This path lies outside "/api", so the session cookie is not sent, yet the answer can remove it
  // by naming Path=/api.
  app::apptest::NativeServe(handler, "POST", "/logout");
  app::apptest::NativeServe(handler, "GET", "/api/v1/info");
  // One entry for each request, in order. The session comes first where it is present because
  // "/api" is longer than "/".
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "",
                      "",
                      "kalvento_session=staff;kalvento_server_administration=console;",
                      "kalvento_session=from-webview;kalvento_server_administration=console;",
                      "kalvento_server_administration=console;",
                      "kalvento_server_administration=console;",
                  }));
}

TEST(StartupDesktopCookieHandlerTest, OffersTheWindowsOwnWritersCapabilities) {
  httpx::ResponseRecorder rec;
  httpx::Flusher* found = nullptr;
  const httpx::Handler handler =
      DesktopCookieHandler([&](httpx::ResponseWriter& w, httpx::Request&) {
        found = w.Capabilities().flusher;
        EXPECT_TRUE(httpx::Flush(w));
      });
  httpx::Request r = app::apptest::NativeRequest("GET", "/");
  handler(rec, r);
  // Comparing addresses shows that the recorder's own flusher came through the wrapper, not a
  // substitute.
  EXPECT_EQ(found, &rec);
  EXPECT_TRUE(rec.flushed());
}

}  // namespace
}  // namespace kalvento::windowcookies
