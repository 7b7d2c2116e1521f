#include "app/server/native_server_unavailable.h"

#include <gtest/gtest.h>

#include "app/apptest/native_server_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/store/postgres/store.h"

namespace kalvento::app::server {
namespace {

TEST(StartupDatabaseUnavailableTest, PicksTheExplanationOfEachMendableFailure) {
  const errs::Error cause = errs::New("dial tcp 127.0.0.1:1: connection refused");
  struct Case {
    const char* name;
    errs::Error err;
    const char* starts;  // nullptr: not handled
  };
  const Case cases[] = {
      {"unreachable", apperr::New("database.unreachable").Wrap(cause),
       "Die konfigurierte PostgreSQL-Datenbank ist nicht vorhanden"},
      {"wrapped sign-in refusal",
       errs::Errorf("app: opening the store: %w", apperr::New("database.authentication_failed")),
       "Die Anmeldung an der PostgreSQL-Datenbank wurde abgelehnt."},
      {"permissions fault", apperr::New("database.setup_permissions"),
       "Der PostgreSQL-Benutzer besitzt nicht"},
      {"store's setup-login error", store::postgres::kErrSetupLogin,
       "Der PostgreSQL-Benutzer besitzt nicht"},
      {"not prepared fault", apperr::New("database.not_prepared"),
       "Die PostgreSQL-Datenbank ist erreichbar, aber nicht"},
      {"store's contract error", errs::Errorf("%w", store::postgres::kErrRuntimeContract),
       "Die PostgreSQL-Datenbank ist erreichbar, aber nicht"},
      {"unrelated error", errs::New("app: the data directory /x exists but is a file"), nullptr},
      {"unrelated fault", apperr::New("internal.unavailable"), nullptr},
      {"no error", errs::Error(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> explanation = NativeServerDatabaseExplanation(c.err);
    const std::optional<httpx::Handler> page = NativeServerDatabaseUnavailable(c.err);
    EXPECT_EQ(page.has_value(), c.starts != nullptr);
    if (c.starts == nullptr) {
      EXPECT_FALSE(explanation);
      continue;
    }
    ASSERT_TRUE(explanation);
    EXPECT_TRUE(explanation->starts_with(c.starts)) << *explanation;
    const apptest::NativeAnswer a = apptest::NativeServe(*page, "GET", "/");
    EXPECT_NE(a.body.find(*explanation), std::string::npos);
  }
}

TEST(StartupDatabaseUnavailableTest, ServesThePageOnlyAtTheRootAndNothingBesides) {
  const std::optional<httpx::Handler> page =
      NativeServerDatabaseUnavailable(apperr::New("database.unreachable"));
  ASSERT_TRUE(page);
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
    const apptest::NativeAnswer a = apptest::NativeServe(*page, c.method, c.target);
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
}  // namespace kalvento::app::server
