#include "internal/services/server/serverinstallation/database_unavailable.h"

#include <gtest/gtest.h>

#include <string>

#include "app/apptest/native_server_test_support.h"

namespace kalvento::app::installation {
namespace {

TEST(StartupDatabaseUnavailableTest, ServesThePageOnlyAtTheRootAndNothingBesides) {
  const httpx::Handler page = NativeServerDatabaseUnavailablePageHandler("Prüfen Sie PostgreSQL.");
  struct Case {
    const char* method;
    const char* target;
    int code;
  };
  const Case cases[] = {
      {"GET", "/", 200},
      {"GET", "/?lang=en", 200},
      {"HEAD", "/", 503},
      {"POST", "/", 503},
      {"GET", "/index.html", 503},
      {"GET", "/api/v1/info", 503},
      {"GET", "/api/v1/setup/state", 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const apptest::NativeAnswer a = apptest::NativeServe(page, c.method, c.target);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.header.Get("Cache-Control"), "no-store");
    EXPECT_EQ(a.header.Get("Content-Security-Policy"),
              "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; "
              "form-action 'none'; base-uri 'none'");
    EXPECT_EQ(a.header.Get("X-Content-Type-Options"), "nosniff");
    if (c.code == 503) {
      EXPECT_EQ(a.body, "Server database unavailable");
      continue;
    }
    EXPECT_EQ(a.header.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(a.body.starts_with("<!doctype html>\n<html lang=\"de\">"));
    for (const char* text :
         {"<title>Kalvento Server · Datenbank nicht verfügbar</title>", "width=device-width",
          "<h1>Datenbank nicht verfügbar</h1>", "Das Fenster bleibt geöffnet.", "Nach der Behebung",
          "Ihre gespeicherte Konfiguration bleibt erhalten."}) {
      EXPECT_NE(a.body.find(text), std::string::npos) << text;
    }
    // Nothing is loaded from anywhere: no scripts, links, images, fonts or
    // addresses of any kind.
    for (const char* text : {"<script", "<link", "<img", "src=", "href=", "url(", "@import",
                             "http:", "https:", "//"}) {
      EXPECT_EQ(a.body.find(text), std::string::npos) << text;
    }
  }
}

TEST(StartupDatabaseUnavailableTest, EscapesTheExplanation) {
  const std::string page =
      NativeServerDatabaseUnavailablePage("<script>alert('x')</script> & \"quoted\"");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &#34;quoted&#34;"),
            std::string::npos);
}

}  // namespace
}  // namespace kalvento::app::installation
