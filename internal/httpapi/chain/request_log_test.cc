// The request log, the activity events and the fault list, through the
// whole chain served in-process.

#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/httpapi.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::chain {
namespace {

using fixtures::MakeRequest;
using fixtures::Serve;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::SizeIs;
using namespace std::chrono_literals;

// A named function of its own, because the panic test looks for this name in the logged stack. The
// text it throws is the one expected in that line's panic field.
[[noreturn]] void FailInsideTheHandler() {
  throw errs::Panic("request log test: the handler failed");
}

// Routes mounted beside the regular ones, each forcing one outcome the log has to tell apart. Of
// these paths only /api/v1/health is open in the access table; the others are answered 401 unless
// the request carries a session.
void LogRoutes(APIMux& mux) {
  mux.Handle("GET /api/v1/health",
             [](httpx::ResponseWriter& w, httpx::Request&) { errs::Discard(w.Write("{}")); });
  mux.Handle("POST /api/v1/created",
             [](httpx::ResponseWriter& w, httpx::Request&) { w.WriteHeader(201); });
  // The second status must neither reach the client nor the log. If it counted, the line would be
  // an ERROR with 500 instead of an INFO with 202.
  mux.Handle("GET /api/v1/twice", [](httpx::ResponseWriter& w, httpx::Request&) {
    w.WriteHeader(202);
    w.WriteHeader(500);
  });
  mux.Handle("GET /api/v1/body-only",
             [](httpx::ResponseWriter& w, httpx::Request&) { errs::Discard(w.Write("x")); });
  mux.Handle("GET /api/v1/unavailable", [](httpx::ResponseWriter& w, httpx::Request&) {
    response::Error(w, apperr::New("internal.unavailable"));
  });
  // An error without a code of its own: it is answered as internal.error, and its text is expected
  // in the log line's error field.
  mux.Handle("GET /api/v1/failing", [](httpx::ResponseWriter& w, httpx::Request&) {
    response::Error(w, errs::New("store: the disk is full"));
  });
  mux.Handle("GET /api/v1/boom",
             [](httpx::ResponseWriter&, httpx::Request&) { FailInsideTheHandler(); });
  // The write starts the answer with an implied 200 before the failure, so recovery can no longer
  // turn it into a 500.
  mux.Handle("GET /api/v1/broken", [](httpx::ResponseWriter& w, httpx::Request&) {
    errs::Discard(w.Write("partial"));
    FailInsideTheHandler();
  });
  // The pause separates the start of this request from its end by at least 50 ms, which the
  // activity test needs to tell which of the two an event carries.
  mux.Handle("GET /api/v1/slow", [](httpx::ResponseWriter& w, httpx::Request&) {
    std::this_thread::sleep_for(50ms);
    w.WriteHeader(204);
  });
}

class RequestLogTest : public ::testing::Test {
 protected:
  // The options are read when the chain is built, so a test that changes one does so before
  // calling Build.
  RequestLogTest() { f_.options.extra_routes = LogRoutes; }

  // Headers of a signed-in request. The defaults, an admin of apo-1, are what the expected lines
  // spell out as role=admin tenant=apo-1; the token's account is acct-1.
  std::vector<std::pair<std::string, std::string>> Session(
      authz::Role role = authz::Role::kAdmin,
      tenant::ID pharmacy = fixtures::Pharmacy("apo-1")) const {
    return {{"Cookie", "kalvento_session=" + f_.Token(role, std::move(pharmacy))}};
  }

  fixtures::Fixture f_;
};

// Runs one request per case and matches its whole log line. The level follows the status: 201
// gives INFO, 404 and 415 give WARN, 500 and 503 give ERROR. As MatchesRegex must cover the full
// line, the created case also proves that a success ends after the tenant, with no code or number.
TEST_F(RequestLogTest, WritesOneLinePerRequestAtItsLevel) {
  auto api = f_.Build();
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::string content_type;
    std::string line;  // pattern of the line after "level="
  };
  const Case cases[] = {
      {"created", "POST", "/api/v1/created", "",
       "INFO msg=request method=POST path=/api/v1/created status=201 duration=[^ ]+ "
       "requestId=[0-9a-f]{32} userId=acct-1 role=admin tenant=apo-1"},
      {"first status wins", "GET", "/api/v1/twice", "", "INFO .* status=202 .*"},
      {"body without status", "GET", "/api/v1/body-only", "", "INFO .* status=200 .*"},
      {"not found", "GET", "/api/v1/absent", "",
       "WARN msg=request method=GET path=/api/v1/absent status=404 duration=[^ ]+ "
       "requestId=[0-9a-f]{32} userId=acct-1 role=admin tenant=apo-1 code=resource.not_found "
       "number=KV-[0-9]{4}"},
      {"unavailable", "GET", "/api/v1/unavailable", "",
       "ERROR .* status=503 .* code=internal.unavailable number=KV-[0-9]{4}"},
      // A server failure's line says what failed, so that it is the one
      // line to read.
      {"failing", "GET", "/api/v1/failing", "",
       "ERROR .* status=500 .* code=internal.error number=KV-[0-9]{4} "
       "error=\"store: the disk is full\""},
      {"unsupported media type", "POST", "/api/v1/created", "text/plain",
       "WARN .* status=415 .*code=request.unsupported_media_type number=KV-1056 "
       "contentType=text/plain contentLength=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared by all cases, so it is emptied first; otherwise the check for exactly one
    // line would fail from the second case on.
    f_.log->Clear();
    auto headers = Session();
    std::optional<std::string> body;
    // A content type brings the two-byte body "{}" with it, which is where contentLength=2 in the
    // 415 case comes from.
    if (!c.content_type.empty()) {
      headers.emplace_back("Content-Type", c.content_type);
      body = "{}";
    }
    const fixtures::Served s = Serve(*api, MakeRequest(c.method, c.target, headers, body));
    const std::vector<std::string> lines = f_.RequestLines();
    ASSERT_THAT(lines, SizeIs(1));
    EXPECT_THAT(lines[0], MatchesRegex("level=" + c.line));
    // The ID in the line has to be the one the client received, so that a reported ID leads to its
    // line.
    EXPECT_THAT(lines[0], HasSubstr("requestId=" + s.header.Get("X-Request-Id")));
  }
  f_.log->Clear();
  // Health is open without a session. The identity fields must then be missing from the line
  // altogether, not present with empty values.
  Serve(*api, MakeRequest("GET", "/api/v1/health"));
  ASSERT_THAT(f_.RequestLines(), SizeIs(1));
  EXPECT_THAT(f_.RequestLines()[0], Not(HasSubstr("userId")));
  EXPECT_THAT(f_.RequestLines()[0], Not(HasSubstr("tenant")));
}

// Uses two pharmacies to show that a fault is listed for the tenant of the failing request and for
// no other.
TEST_F(RequestLogTest, RecordsServerFailuresInThePharmacysFaultList) {
  auto api = f_.Build();
  const tenant::ID a = fixtures::Pharmacy("apo-a");
  const tenant::ID b = fixtures::Pharmacy("apo-b");
  // The query ?x=1 is there to be dropped: the entry below is expected with the bare path
  // /api/v1/unavailable.
  EXPECT_EQ(Serve(*api, MakeRequest("GET", "/api/v1/unavailable?x=1",
                                    Session(authz::Role::kPharmacist, a)))
                .status,
            503);
  // A 404 is the client's business and stays out of the list.
  Serve(*api, MakeRequest("GET", "/api/v1/absent", Session(authz::Role::kPharmacist, a)));

  // The pattern allows exactly one entry, so it fails both when the 503 is missing and when the
  // 404 was recorded too.
  const fixtures::Served listed = Serve(
      *api, MakeRequest("GET", "/api/v1/diagnostics/faults", Session(authz::Role::kAdmin, a)));
  EXPECT_EQ(listed.status, 200);
  EXPECT_THAT(
      listed.body,
      MatchesRegex("\\{\"entries\":\\[\\{\"at\":\"[0-9T:-]+Z\",\"method\":\"GET\",\"path\":"
                   "\"/api/v1/unavailable\",\"error\":\"Error \\(internal.unavailable\\)\"\\}"
                   "\\]\\}\n"));
  EXPECT_EQ(
      Serve(*api, MakeRequest("GET", "/api/v1/diagnostics/faults", Session(authz::Role::kAdmin, b)))
          .body,
      "{\"entries\":[]}\n");
  // Belonging to the pharmacy is not enough to read its list; a pharmacist of apo-a gets 403 where
  // the admin got 200.
  const fixtures::Served refused = Serve(
      *api, MakeRequest("GET", "/api/v1/diagnostics/faults", Session(authz::Role::kPharmacist, a)));
  EXPECT_EQ(refused.status, 403);
  EXPECT_THAT(refused.body, HasSubstr("authz.tenant_admin_required"));

  // The chain also runs without a fault recorder. The route still answers then, with
  // internal.unavailable rather than an empty list.
  f_.options.faults = nullptr;
  auto without = f_.Build();
  EXPECT_THAT(Serve(*without, MakeRequest("GET", "/api/v1/diagnostics/faults", Session())).body,
              HasSubstr("internal.unavailable"));
}

TEST_F(RequestLogTest, ReadsTheFaultListLimit) {
  auto api = f_.Build();
  const tenant::ID a = fixtures::Pharmacy("apo-a");
  // Sixty entries lie between the default of 50 and the maximum of 100, so the default visibly
  // cuts the list while limit=100 returns all 60.
  for (int i = 0; i < 60; ++i) f_.faults->Record(a, "GET", "/api/v1/x", "internal.error");
  struct Case {
    std::string query;
    int entries;  // -1: refused
  };
  // Blank values count as absent and give 50. Surrounding blanks are trimmed, so %207%20 is 7, and
  // %2B5 decodes to +5 and is read as 5. 0 and 101 are the first values outside the range 1 to
  // 100.
  const Case cases[] = {
      {"", 50},           {"?limit=", 50},    {"?limit=%20%20", 50}, {"?limit=%207%20", 7},
      {"?limit=%2B5", 5}, {"?limit=100", 60}, {"?limit=0", -1},      {"?limit=101", -1},
      {"?limit=abc", -1}, {"?limit=1.5", -1}, {"?limit=-3", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const fixtures::Served s =
        Serve(*api, MakeRequest("GET", "/api/v1/diagnostics/faults" + c.query,
                                Session(authz::Role::kAdmin, a)));
    if (c.entries < 0) {
      EXPECT_EQ(s.status, 400);
      EXPECT_THAT(s.body, HasSubstr("\"code\":\"request.invalid_parameter\",\"params\":{"
                                    "\"parameter\":\"limit\"}"));
      continue;
    }
    std::size_t count = 0;
    // Counts entries by their "at" key, which each entry holds once. Searching on from at + 1
    // keeps the loop from finding the same key again.
    for (std::size_t at = s.body.find("\"at\""); at != std::string::npos;
         at = s.body.find("\"at\"", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(c.entries));
  }
}

// The order of the two lines follows from the chain: the request log sits inside the panic
// recovery, so it writes its line while the failure passes through, and recovery logs the panic
// afterwards.
TEST_F(RequestLogTest, LogsAPanicAfterItsRequestLineAndAnswersInternalError) {
  auto api = f_.Build();
  const fixtures::Served s = Serve(*api, MakeRequest("GET", "/api/v1/boom", Session()));
  EXPECT_EQ(s.status, 500);
  EXPECT_THAT(s.body, HasSubstr("\"code\":\"internal.error\""));
  const std::vector<std::string> lines = f_.log->Lines();
  // All lines are counted here, not just the request lines, so an additional report of the same
  // panic would fail the test.
  ASSERT_THAT(lines, SizeIs(2));
  EXPECT_THAT(lines[0], MatchesRegex("level=ERROR msg=request .* status=500 .* code=internal.error "
                                     "number=KV-[0-9]{4} panicked=true"));
  EXPECT_THAT(lines[1], HasSubstr("level=ERROR msg=\"handler panicked\" panic=\"request log test: "
                                  "the handler failed\""));
  // The handler's own stack, carried over from its task.
  EXPECT_THAT(lines[1], HasSubstr("FailInsideTheHandler"));
  EXPECT_THAT(lines[1], HasSubstr("responseStarted=false"));
  // The pharmacy's list has it.
  const auto entries = f_.faults->Recent(fixtures::Pharmacy("apo-1"), 10);
  ASSERT_THAT(entries, SizeIs(1));
  EXPECT_EQ(entries[0].error, "Error (internal.error)");
}

TEST_F(RequestLogTest, DropsTheConnectionOfAPanicAfterTheAnswerStarted) {
  f_.options.request_budget = [](const httpx::Request&) { return std::chrono::nanoseconds(0); };
  auto api = f_.Build();
  httpx::ResponseRecorder rec;
  httpx::Request r = MakeRequest("GET", "/api/v1/broken", Session());
  // Served without the helper because the exception itself is the result: after "partial" went out
  // no error answer can follow, and AbortHandler has to leave the chain to make the server drop
  // the connection.
  EXPECT_THROW(api->ServeHTTP(rec, r), httpx::AbortHandler);
  const std::vector<std::string> lines = f_.log->Lines();
  ASSERT_THAT(lines, SizeIs(2));
  EXPECT_THAT(lines[0], HasSubstr("msg=request"));
  EXPECT_THAT(lines[1], HasSubstr("responseStarted=true"));
}

// Sends one request per case and compares the newest event with it. Unknown API paths and refused
// methods have the route "", while a request redirected or refused before routing still gets its
// pattern.
TEST_F(RequestLogTest, HandsOneActivityEventPerRequest) {
  auto api = f_.Build();
  const auto before = clock::Instant(std::chrono::system_clock::now());
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    bool session;
    std::string want_method;
    std::string want_route;
    int want_status;
    std::string want_code;
    std::vector<std::pair<std::string, std::string>> headers = {};
  };
  // Methods are compared case-sensitively, so "get" becomes OTHER just like BREW, while CONNECT
  // keeps its name although it is refused with 405. The order of the cases matters: the time check
  // at the end picks events by index.
  const Case cases[] = {
      {"unknown method", "BREW", "/api/v1/health", false, "OTHER", "", 405,
       "request.method_not_allowed"},
      {"lower-case get", "get", "/api/v1/health", false, "OTHER", "", 405,
       "request.method_not_allowed"},
      {"connect", "CONNECT", "/api/v1/health", false, "CONNECT", "", 405,
       "request.method_not_allowed"},
      {"web page", "GET", "/index.html", false, "GET", "/", 200, ""},
      {"unknown API path", "GET", "/api/v1/absent", true, "GET", "", 404, "resource.not_found"},
      {"API route", "GET", "/api/v1/slow", true, "GET", "GET /api/v1/slow", 204, ""},
      {"panic", "GET", "/api/v1/boom", true, "GET", "GET /api/v1/boom", 500, "internal.error"},
      // Answered by the access decision after routing, and by a step before
      // the routers ran: the route is the same.
      {"signed out", "POST", "/api/v1/created", false, "POST", "POST /api/v1/created", 401,
       "auth.required"},
      {"refused before routing",
       "POST",
       "/api/v1/created",
       false,
       "POST",
       "POST /api/v1/created",
       403,
       "authz.untrusted_origin",
       {{"Sec-Fetch-Site", "cross-site"}}},
      // Redirected by the routers, whose answer holds the route's text.
      {"unclean web path", "GET", "/x/../index.html", false, "GET", "/", 301, ""},
      {"unclean API path", "GET", "/api/v1//slow", true, "GET", "GET /api/v1/slow", 301, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t seen = f_.activity->events().size();
    std::vector<std::pair<std::string, std::string>> headers =
        c.session ? Session(authz::Role::kPharmacist)
                  : std::vector<std::pair<std::string, std::string>>{};
    headers.insert(headers.end(), c.headers.begin(), c.headers.end());
    const fixtures::Served s = Serve(*api, MakeRequest(c.method, c.target, headers));
    const auto events = f_.activity->events();
    // An assertion that stops the test, since events.back() below would otherwise be the event of
    // an earlier case, or of none.
    ASSERT_EQ(events.size(), seen + 1);
    const domain::monitoring::ActivityEvent& e = events.back();
    EXPECT_EQ(e.method, c.want_method);
    EXPECT_EQ(e.route, c.want_route);
    EXPECT_EQ(e.status, c.want_status);
    EXPECT_EQ(e.code, c.want_code);
    EXPECT_EQ(e.request_id, s.header.Get("X-Request-Id"));
    EXPECT_EQ(e.user_id, c.session ? "acct-1" : "");
    EXPECT_EQ(e.role, c.session ? "pharmacist" : "");
    EXPECT_EQ(e.tenant_id, c.session ? "apo-1" : "");
    EXPECT_EQ(e.device_id, "");
  }
  // The slow request's event carries its start, not its end.
  const auto events = f_.activity->events();
  // Index 5 is the slow API route and index 6 the panic case sent after it. With start times the
  // two lie at least 50 ms apart, and 40 ms leaves some slack; an end time would put them almost
  // together.
  EXPECT_GE(events[5].time, before);
  EXPECT_LT(events[5].time, events[6].time - 40ms);
}

TEST_F(RequestLogTest, ActivityNamesTheDeviceAndAnyRole) {
  f_.options.activity_device_id = "ws-7";
  auto api = f_.Build();
  Serve(*api, MakeRequest("GET", "/api/v1/health"));
  ASSERT_THAT(f_.activity->events(), SizeIs(1));
  EXPECT_EQ(f_.activity->events()[0].device_id, "ws-7");
  EXPECT_EQ(f_.activity->events()[0].user_id, "");

  // Calls ActivityOf directly with a role number that has no name. The event must still carry a
  // readable text, here role(invalid:7), instead of failing or staying empty.
  kalvento::auth::Session session;
  session.subject = "acct-9";
  EXPECT_EQ(ActivityOf(static_cast<authz::Role>(7), "ws-7", session).role, "role(invalid:7)");
}

// A recorder that fails must not change the client's answer: the requests still get their 200 and
// 204. The first has no session and so no pharmacy to list the failure for; the second has one.
TEST_F(RequestLogTest, AFailingRecorderIsLoggedAndListedForAKnownPharmacy) {
  f_.activity->set_fail(true);
  auto api = f_.Build();
  EXPECT_EQ(Serve(*api, MakeRequest("GET", "/api/v1/health")).status, 200);
  std::vector<std::string> failures;
  for (const std::string& line : f_.log->Lines()) {
    if (line.find("activity recording failed") != std::string::npos) failures.push_back(line);
  }
  ASSERT_THAT(failures, SizeIs(1));
  EXPECT_THAT(failures[0], MatchesRegex("level=ERROR msg=\"activity recording failed\" "
                                        "requestId=[0-9a-f]{32} method=GET route=\"GET "
                                        "/api/v1/health\" code=internal.unavailable"));

  // The request itself succeeds with 204, so the single entry in the list can only come from the
  // failed recording.
  const tenant::ID a = fixtures::Pharmacy("apo-a");
  EXPECT_EQ(Serve(*api, MakeRequest("GET", "/api/v1/slow", Session(authz::Role::kAdmin, a))).status,
            204);
  const auto entries = f_.faults->Recent(a, 10);
  ASSERT_THAT(entries, SizeIs(1));
  EXPECT_EQ(entries[0].method, "GET");
  // The ring keeps the route pattern in the path's place, escaped as a path.
  EXPECT_EQ(entries[0].path, "GET%20/api/v1/slow");
  EXPECT_EQ(entries[0].error, "Error (internal.unavailable)");
}

}  // namespace
}  // namespace kalvento::httpapi::chain
