/*
 * Drives the console routes through a complete API with real console sessions, a clock the tests
 * advance and two recording fakes as data sources. The fixture issues one session token up front.
 * Requests go in either in-process without a client address, as the console's window sends them,
 * or over a TLS connection to show the refusal. The API is built at the first in-process request,
 * so options have to be changed before it or the API reset. The fakes' records show not only what
 * was answered but whether a source was reached at all.
 */
#include "internal/httpapi/server_management_routes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/httpapi/routes_test_support.h"
#include "internal/httpapi/test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/server/serveradmin/sessions.h"

namespace kalvento::httpapi {
namespace {

// Records the kind before it gives back the templates or the failure, so an empty record proves
// that the route refused without asking the source.
class ListedTemplates final : public domain::customermail::ServerMailTemplates {
 public:
  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context&, std::string_view kind) override {
    asked.emplace_back(kind);
    if (failure) return errs::Fail(failure);
    return templates;
  }
  std::vector<domain::customermail::Template> templates;
  errs::Error failure;
  std::vector<std::string> asked;
};

// Gives the same snapshot at each read and records the cursor, so a test sees exactly what the
// route took from the query.
class CountedChanges final : public store::changefeed::ServerDataChanges {
 public:
  errs::Result<store::changefeed::Snapshot> Read(const ctx::Context&,
                                                 std::string_view cursor) override {
    cursors.emplace_back(cursor);
    return store::changefeed::Snapshot{.cursor = "next", .reset = false, .changed = {"orders"}};
  }
  std::vector<std::string> cursors;
};

class ServerConsoleRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sessions run on the fixture's clock, so advancing it ages the token issued below.
    auto sessions = serveradmin::NewSessions(f_.clock.Func(),
                                             [](std::size_t n) { return ossl::RandomBytes(n); });
    ASSERT_TRUE(sessions) << sessions.error().Message();
    sessions_ = *sessions;
    auto token = sessions_->Issue();
    ASSERT_TRUE(token) << token.error().Message();
    token_ = *token;
    f_.options.core_routes_only = false;
    // Without a policy the default idle window of fifteen minutes applies, and the change feed
    // test counts its minutes by it.
    f_.options.server_console = ServerConsole{.sessions = sessions_, .policy = nullptr};
    f_.options.server_mail_templates = templates_;
    f_.options.server_data_changes = changes_;
  }

  // As the server's window hands a request over: in-process, without a
  // client address.
  fixtures::Served Window(std::string_view target,
                          std::vector<std::pair<std::string, std::string>> headers) {
    // Built once and kept: options changed afterwards have no effect until api_ is reset. The
    // fakes are shared with the API, so a change to their members shows at the next request.
    if (!api_) api_ = f_.Build();
    httpx::Request r = fixtures::MakeRequest("GET", target, std::move(headers));
    // AdmitConsole refuses a request with a non-empty address, so this is what lets the request
    // reach the session check.
    r.remote_addr.clear();
    return fixtures::Serve(*api_, std::move(r));
  }
  fixtures::Served Signed(std::string_view target) {
    return Window(target, {{"Cookie", std::string(kConsoleCookieName) + "=" + token_}});
  }

  fixtures::Fixture f_;
  std::shared_ptr<serveradmin::Sessions> sessions_;
  std::string token_;
  std::shared_ptr<ListedTemplates> templates_ = std::make_shared<ListedTemplates>();
  std::shared_ptr<CountedChanges> changes_ = std::make_shared<CountedChanges>();
  std::unique_ptr<API> api_;
};

TEST_F(ServerConsoleRoutesTest, TheWindowsSessionListsTheTemplatesOfAKind) {
  templates_->templates = {{.id = "t-1",
                            .key = "reservation_ready",
                            .name = "Abholbereit",
                            .subject = "Ihre Bestellung",
                            .text = "Hallo"}};
  const fixtures::Served s = Signed("/api/v1/server-management/mail-templates?type=reservation");
  EXPECT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body, R"({"items":[{"id":"t-1","key":"reservation_ready","name":"Abholbereit",)"
                    R"("subject":"Ihre Bestellung","text":"Hallo"}]})"
                    "\n");
  EXPECT_EQ(s.header.Get("Cache-Control"), "no-store");
  EXPECT_EQ(templates_->asked, std::vector<std::string>{"reservation"});
  // A source without templates must give an empty array, not null and not an error. The request
  // uses the other kind, so both accepted kinds are covered.
  templates_->templates.clear();
  EXPECT_EQ(Signed("/api/v1/server-management/mail-templates?type=partnerprescription").body,
            "{\"items\":[]}\n");
  // The request is the administrator's in the activity log.
  bool noted = false;
  // Searches all events instead of a fixed position, so further entries in the log do not disturb
  // the test.
  for (const auto& event : f_.activity->events()) {
    noted = noted || (event.user_id == "admin" && event.role == "server_admin");
  }
  EXPECT_TRUE(noted);
}

TEST_F(ServerConsoleRoutesTest, RefusalsOfTheTemplateList) {
  const std::string cookie = std::string(kConsoleCookieName) + "=" + token_;
  struct Case {
    std::string name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string code;
  };
  // The first three cases fail at the session; the other four carry a valid cookie, get past it
  // and fail at the query. The code tells the two steps apart.
  const std::vector<Case> cases = {
      {"no session",
       "/api/v1/server-management/mail-templates?type=reservation",
       {},
       401,
       "auth.required"},
      {"two console cookies count as none",
       "/api/v1/server-management/mail-templates?type=reservation",
       {{"Cookie", cookie + "; " + cookie}},
       401,
       "auth.required"},
      {"a foreign token",
       "/api/v1/server-management/mail-templates?type=reservation",
       {{"Cookie", std::string(kConsoleCookieName) + "=forged"}},
       401,
       "auth.required"},
      {"no kind",
       "/api/v1/server-management/mail-templates",
       {{"Cookie", cookie}},
       400,
       "request.invalid_parameter"},
      {"a kind in capitals",
       "/api/v1/server-management/mail-templates?type=Reservation",
       {{"Cookie", cookie}},
       400,
       "request.invalid_parameter"},
      {"the kind twice",
       "/api/v1/server-management/mail-templates?type=reservation&type=reservation",
       {{"Cookie", cookie}},
       400,
       "request.invalid_parameter"},
      {"a second parameter",
       "/api/v1/server-management/mail-templates?type=reservation&x=1",
       {{"Cookie", cookie}},
       400,
       "request.invalid_parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = Window(c.target, c.headers);
    EXPECT_EQ(s.status, c.status) << s.body;
    EXPECT_EQ(fixtures::CodeIn(s.body), c.code);
  }
  // Has to stand before the next request, which does reach the source and adds to the record.
  EXPECT_TRUE(templates_->asked.empty());

  // The source's own answer passes unchanged: no pharmacy yet.
  templates_->failure = apperr::New("setup.incomplete");
  const fixtures::Served unbound =
      Signed("/api/v1/server-management/mail-templates?type=reservation");
  EXPECT_EQ(unbound.status, 409) << unbound.body;
  EXPECT_EQ(fixtures::CodeIn(unbound.body), "setup.incomplete");

  f_.options.server_mail_templates = nullptr;
  // The API built earlier still holds the source, so it is dropped and the next request builds one
  // without it. The route stays mounted and answers 503, whereas a console without sessions has no
  // route at all.
  api_.reset();
  const fixtures::Served absent =
      Signed("/api/v1/server-management/mail-templates?type=reservation");
  EXPECT_EQ(absent.status, 503) << absent.body;
  EXPECT_EQ(fixtures::CodeIn(absent.body), "internal.unavailable");
}

// Over any network connection the console is refused before its session is
// looked at, loopback included.
TEST_F(ServerConsoleRoutesTest, ARequestOverTheNetworkIsRefusedEvenWithASession) {
  api_ = f_.Build();
  fixtures::TLSServed served(api_->handler());
  ASSERT_TRUE(served.ok());
  const std::vector<std::pair<std::string, std::string>> cookie = {
      {"Cookie", std::string(kConsoleCookieName) + "=" + token_}};
  for (const char* target : {"/api/v1/server-management/mail-templates?type=reservation",
                             "/api/v1/server-management/data-changes"}) {
    SCOPED_TRACE(target);
    const fixtures::Served s = served.Do("GET", target, cookie, std::nullopt);
    // The token is valid and in-process the same cookie is admitted, so the 403 comes from the
    // connection alone.
    EXPECT_EQ(s.status, 403) << s.body;
    EXPECT_EQ(fixtures::CodeIn(s.body), "authz.forbidden");
  }
  EXPECT_TRUE(templates_->asked.empty());
  EXPECT_TRUE(changes_->cursors.empty());
}

// The change feed is polled in the background: it checks the session but
// never keeps it alive.
TEST_F(ServerConsoleRoutesTest, TheChangeFeedKeepsTheSessionWithoutRenewingIt) {
  const fixtures::Served first = Signed("/api/v1/server-management/data-changes?cursor=abc");
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, "{\"cursor\":\"next\",\"reset\":false,\"changed\":[\"orders\"]}\n");
  EXPECT_EQ(changes_->cursors, std::vector<std::string>{"abc"});
  // The session is admitted here, and it is the unknown parameter that is refused.
  EXPECT_EQ(fixtures::CodeIn(Signed("/api/v1/server-management/data-changes?after=1").body),
            "request.invalid_parameter");
  // Polls at minutes 1 to 14 are all admitted. At minute 15 the session is over although the last
  // poll was only a minute before; had a poll moved the idle mark, the window would have run to
  // minute 29.
  for (int minute = 1; minute < 15; ++minute) {
    f_.clock.Advance(std::chrono::minutes(1));
    EXPECT_EQ(Signed("/api/v1/server-management/data-changes").status, 200) << minute;
  }
  // Fifteen minutes after the last request of the administrator's own.
  f_.clock.Advance(std::chrono::minutes(1));
  // This route counts as a foreground request, but it comes too late: a session past its idle
  // window is refused, not revived.
  const fixtures::Served renewed =
      Signed("/api/v1/server-management/mail-templates?type=reservation");
  EXPECT_EQ(renewed.status, 401) << renewed.body;
  EXPECT_EQ(fixtures::CodeIn(renewed.body), "auth.session_idle_timeout");
}

TEST_F(ServerConsoleRoutesTest, WithoutConsoleSessionsThereAreNoConsoleRoutes) {
  // Has to come before Signed, whose first call builds the API. The token is still sent, so the
  // 404 means that the route is not mounted, not that the session was refused.
  f_.options.server_console = {};
  const fixtures::Served s = Signed("/api/v1/server-management/mail-templates?type=reservation");
  EXPECT_EQ(s.status, 404) << s.body;
}

}  // namespace
}  // namespace kalvento::httpapi
