// The API handler's chain in-process: request ids, security headers, the
// routers' 404, 405 and access answers, host redirect, device token, body
// guard, installation paths, the refusals of New, and the native windows'
// bundle handler.

#include <atomic>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/chain/desktop_static.h"
#include "internal/httpapi/chain/faults.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/httpapi.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/httpapi/station/station.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/webui/tree.h"

namespace kalvento::httpapi {
namespace {

using fixtures::MakeRequest;
using fixtures::Serve;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Routes of other families that the tests need, mounted as extra routes.
void TestRoutes(chain::APIMux& mux) {
  // The 204 marks a request that got through every step of the chain to its route. The statuses
  // the chain answers by itself in these tests, such as 401, 404 and 409, therefore cannot be
  // mistaken for a handler's answer.
  const auto ok = [](httpx::ResponseWriter& w, httpx::Request& r) {
    w.header().Set("X-Station", station::From(r.context));
    w.WriteHeader(204);
  };
  // The paths are picked for the rules they touch: health is open without a session, orders is
  // not, and scalex begins with the letters of scale without being a device path. A test that sets
  // its own extra_routes replaces this whole list.
  for (const char* pattern :
       {"GET /api/v1/health", "GET /api/v1/orders", "GET /api/v1/scale", "GET /api/v1/scalex",
        "POST /api/v1/qes-station/sign", "GET /api/v1/print/status", "POST /api/v1/print/documents",
        "PUT /api/v1/account/avatar", "POST /api/v1/labels", "GET /api/v1/orders/{number}",
        "POST /api/v1/setup/complete"}) {
    mux.Handle(pattern, ok);
  }
}

// GoogleTest makes a new object of this class for each test, so changes to f_.options stay within
// one test. Options are set before f_.Build(), and a test that varies them builds a handler again
// for each case.
class HandlerTest : public ::testing::Test {
 protected:
  HandlerTest() { f_.options.extra_routes = TestRoutes; }
  fixtures::Fixture f_;
};

// Checks that the headers are present, not what they hold, because a page and an API answer carry
// different policies. Tests that care about a value compare it themselves.
void ExpectSecurityHeaders(const fixtures::Served& s) {
  for (const char* name : {"X-Content-Type-Options", "X-Frame-Options", "Referrer-Policy",
                           "Cross-Origin-Opener-Policy", "Cross-Origin-Resource-Policy",
                           "Permissions-Policy", "Content-Security-Policy"}) {
    EXPECT_FALSE(s.header.Get(name).empty()) << name;
  }
  // Wide enough for both kinds of id: one adopted from the client, up to 64 of these characters,
  // and one minted by the chain, 32 hex digits. The whole value has to match, so an empty id
  // fails.
  EXPECT_THAT(s.header.Get("X-Request-Id"), MatchesRegex("[A-Za-z0-9._-]{1,64}"));
}

TEST_F(HandlerTest, EveryAnswerCarriesSecurityHeadersAndRequestID) {
  auto api = f_.Build();
  // /orders/17 is a path of the web interface, not an API route, and is answered with a page and
  // 200 although no session cookie is sent.
  const fixtures::Served page = Serve(*api, MakeRequest("GET", "/orders/17"));
  EXPECT_EQ(page.status, 200);
  ExpectSecurityHeaders(page);
  // A web page keeps the page policy; API answers get the API's stricter one.
  EXPECT_THAT(page.header.Get("Content-Security-Policy"), HasSubstr("script-src 'self'"));
  EXPECT_EQ(page.header.Get("Permissions-Policy"),
            "camera=(), microphone=(), geolocation=(), payment=()");

  const fixtures::Served asset = Serve(*api, MakeRequest("GET", "/app.js"));
  EXPECT_EQ(asset.body, "console.log(1)");
  EXPECT_THAT(asset.header.Get("Content-Type"), HasSubstr("javascript"));

  // A missing API path must give a 404 and not fall back to the web page as /orders/17 does. The
  // headers are checked on error answers too, since those come from the chain and not from a
  // route.
  const fixtures::Served missing = Serve(*api, MakeRequest("GET", "/api/v1/nothing-here"));
  EXPECT_EQ(missing.status, 404);
  ExpectSecurityHeaders(missing);
  // The route is registered for GET alone, yet Allow names HEAD as well because a GET pattern also
  // serves HEAD. The same list has to appear in the header and in the body.
  const fixtures::Served wrong = Serve(*api, MakeRequest("DELETE", "/api/v1/health"));
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header.Get("Allow"), "GET, HEAD");
  EXPECT_THAT(wrong.body, HasSubstr("\"allowed\":\"GET, HEAD\""));
  ExpectSecurityHeaders(wrong);
}

TEST_F(HandlerTest, AdoptsOrMintsRequestIDs) {
  auto api = f_.Build();
  struct Case {
    std::string name;
    std::optional<std::string> sent;
    bool adopted;
  };
  // 64 and 65 bytes sit on either side of the length limit. The 65 letters are all valid hex
  // digits, but the pattern for minted ids wants exactly 32, so an id adopted by mistake would
  // still fail the test.
  const Case cases[] = {
      {"allowed characters", "abc.DEF_1-2", true},
      {"64 bytes", std::string(64, 'a'), true},
      {"65 bytes", std::string(65, 'a'), false},
      {"a blank", "a b", false},
      {"a slash", "a/b", false},
      {"empty", "", false},
      {"none", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers;
    // Keeps "none" apart from "empty": the first sends no header at all, the second sends one with
    // an empty value. Both must end in a minted id.
    if (c.sent) headers.emplace_back("X-Request-Id", *c.sent);
    const fixtures::Served s = Serve(*api, MakeRequest("GET", "/api/v1/health", headers));
    if (c.adopted) {
      EXPECT_EQ(s.header.Get("X-Request-Id"), *c.sent);
    } else {
      EXPECT_THAT(s.header.Get("X-Request-Id"), MatchesRegex("[0-9a-f]{32}"));
    }
  }
}

TEST_F(HandlerTest, RoutesUnknownPathsWrongMethodsAndSessionlessRequests) {
  auto api = f_.Build();
  const std::string cookie = "kalvento_session=" + f_.Token();
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    bool session;
    int status;
    std::string code;
  };
  // The order of the checks shows in the statuses. An unknown path is a 404 with or without a
  // session, and a wrong method on the resume path is a 405 without one; a 401 appears where the
  // route exists and needs a session. The query string plays no part in choosing the route.
  const Case cases[] = {
      {"unknown path without session", "GET", "/api/v1/nope", false, 404, "resource.not_found"},
      {"unknown path with session", "GET", "/api/v1/nope", true, 404, "resource.not_found"},
      {"needs a session", "GET", "/api/v1/orders", false, 401, "auth.required"},
      {"query changes nothing", "GET", "/api/v1/orders?x=1", false, 401, "auth.required"},
      {"wildcard route needs a session", "GET", "/api/v1/orders/A-1", false, 401, "auth.required"},
      {"with a session", "GET", "/api/v1/orders", true, 204, ""},
      {"open path", "GET", "/api/v1/health", false, 204, ""},
      {"HEAD served by GET", "HEAD", "/api/v1/health", false, 204, ""},
      {"resume by GET", "GET", "/api/v1/installation/resume", false, 405,
       "request.method_not_allowed"},
      {"installation without session", "POST", "/api/v1/installation/server", false, 409,
       "setup.already_completed"},
      {"fault list without session", "GET", "/api/v1/diagnostics/faults", false, 401,
       "auth.required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.session) headers.emplace_back("Cookie", cookie);
    const fixtures::Served s = Serve(*api, MakeRequest(c.method, c.target, headers));
    EXPECT_EQ(s.status, c.status);
    // Cases that reach the test route have an empty code, as its 204 carries no error body to look
    // into.
    if (!c.code.empty()) {
      EXPECT_THAT(s.body, HasSubstr("\"code\":\"" + c.code + "\""));
    }
  }
  // Resume accepts POST alone, so Allow has no GET and hence no HEAD, unlike the health route.
  const fixtures::Served resume = Serve(*api, MakeRequest("GET", "/api/v1/installation/resume"));
  EXPECT_EQ(resume.header.Get("Allow"), "POST");
}

TEST_F(HandlerTest, NotFoundNamesASanitisedShortenedPath) {
  auto api = f_.Build();
  httpx::Request r = MakeRequest("GET", "/api/v1/x");
  // The path is set on the parsed request, so the raw control bytes reach the handler without
  // passing through a target string. The literal is in two pieces because a hex escape takes in
  // all hex digits that follow: "\x01b" would be read as one escape. Bytes 0x01 and 0x7f each
  // become one question mark, giving a?b?.
  r.url.path =
      "/api/v1/a\x01"
      "b\x7f";
  EXPECT_THAT(Serve(*api, std::move(r)).body, HasSubstr("\"path\":\"/api/v1/a?b?\""));

  // 119 ASCII bytes then "ä" (2 bytes) then more: the cut at 120 bytes falls
  // inside "ä" and moves back before it.
  httpx::Request long_path = MakeRequest("GET", "/api/v1/x");
  // The prefix "/api/v1/" has 8 bytes and the 111 letters bring it to 119, so "ä" takes bytes 120
  // and 121. Keeping 120 bytes would leave half a character and make the JSON body invalid UTF-8;
  // the expected text stops at 119 and adds an ellipsis.
  long_path.url.path = "/api/v1/" + std::string(111, 'p') + "\xc3\xa4" + "tail";
  EXPECT_THAT(Serve(*api, std::move(long_path)).body,
              HasSubstr("\"path\":\"/api/v1/" + std::string(111, 'p') + "\u2026\""));
}

TEST_F(HandlerTest, SetupPathsFollowTheSetupState) {
  struct Case {
    std::string name;
    std::shared_ptr<setup::SetupState> setup;
    int status;
  };
  // A state that cannot be read is a failure of its own, 500, and is taken neither as "required"
  // nor as "done". With no state at all the answer is 503. The 204 comes from the test route, so
  // it shows that the request was let through.
  const Case cases[] = {
      {"no set-up state", nullptr, 503},
      {"set-up required", std::make_shared<fixtures::FixedSetup>(true), 204},
      {"set-up done", std::make_shared<fixtures::FixedSetup>(false), 409},
      {"state unreadable", std::make_shared<fixtures::FixedSetup>(errs::Fail(errs::New("disk"))),
       500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The option is a plain pointer and owns nothing. The cases array holds the state and outlives
    // the handler built in this round of the loop.
    f_.options.setup = c.setup.get();
    auto api = f_.Build();
    // No cookie is sent: while set-up is required, the path has to work before anyone can sign in.
    EXPECT_EQ(Serve(*api, MakeRequest("POST", "/api/v1/setup/complete")).status, c.status);
  }
  // The reader replaces the set-up record.
  fixtures::FixedSetup done(false);
  fixtures::FixedSetup required(true);
  // The two sources disagree on purpose. The set-up record alone would give 409, as in the "set-up
  // done" case, so a 204 proves that the reader's answer was the one used.
  f_.options.setup = &done;
  f_.options.setup_state_reader = &required;
  EXPECT_EQ(Serve(*f_.Build(), MakeRequest("POST", "/api/v1/setup/complete")).status, 204);
}

TEST_F(HandlerTest, RedirectsTheWWWHostToThePublicOrigin) {
  f_.options.public_origin = *urlx::Parse("https://Apotheke.example");
  auto api = f_.Build();
  httpx::Request r = MakeRequest("GET", "/orders?x=1");
  // Neither this host nor the configured origin is in lower case, so the match must ignore case.
  // The Location repeats the origin as configured and keeps the path and query of the request.
  r.host = "WWW.apotheke.EXAMPLE";
  const fixtures::Served moved = Serve(*api, std::move(r));
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.header.Get("Location"), "https://Apotheke.example/orders?x=1");
  // A browser may keep a 301 for a long time by default. With no-store it asks again, so a later
  // change of the public origin takes effect.
  EXPECT_EQ(moved.header.Get("Cache-Control"), "no-store");
  EXPECT_EQ(moved.body, "");

  // The bare host differs from the origin in case alone and must be served. Redirecting it would
  // send the browser to the same host again, in a loop.
  httpx::Request same = MakeRequest("GET", "/orders?x=1");
  same.host = "apotheke.example";
  EXPECT_EQ(Serve(*api, std::move(same)).status, 200);
}

// Clean API paths skip the outer router's lookup; every other form must
// still get the outer router's redirect, or its route, as before.
TEST_F(HandlerTest, APIPathsThatCleaningOrEscapingChangeAreRedirected) {
  // Replaces the fixture's routes, so probe is the one extra route here and a route name in the
  // activity log can come from no other pattern of the test.
  f_.options.extra_routes = [](chain::APIMux& mux) {
    mux.Handle("GET /api/v1/probe",
               [](httpx::ResponseWriter& w, httpx::Request&) { w.WriteHeader(204); });
  };
  auto api = f_.Build();
  const std::string token = f_.Token();
  struct Case {
    std::string target;
    int status;
    std::string location;
    // The route the activity log keeps: that of the cleaned path.
    std::string route;
  };
  // Cleaning turns /api/v1/probe/.. into /api/v1/, where no route is mounted, so its logged route
  // is empty. %70 is the letter p: once decoded the path is already clean, so it is served
  // directly with 204 and no Location.
  const std::vector<Case> cases = {
      {"/api/v1//probe?x=1", 301, "/api/v1/probe?x=1", "GET /api/v1/probe"},
      {"/api/v1/./probe", 301, "/api/v1/probe", "GET /api/v1/probe"},
      {"/api/v1/faults/../probe", 301, "/api/v1/probe", "GET /api/v1/probe"},
      {"/api/v1/probe/.", 301, "/api/v1/probe", "GET /api/v1/probe"},
      {"/api/v1/probe/..", 301, "/api/v1/", ""},
      {"/api/v1/probe", 204, "", "GET /api/v1/probe"},
      {"/api/v1/%70robe", 204, "", "GET /api/v1/probe"},
  };
  for (const Case& c : cases) {
    const fixtures::Served served =
        Serve(*api, MakeRequest("GET", c.target,
                                {{"Cookie", std::string(chain::kSessionCookie) + "=" + token}}));
    EXPECT_EQ(served.status, c.status) << c.target;
    EXPECT_EQ(served.header.Get("Location"), c.location) << c.target;
  }
  const std::vector<domain::monitoring::ActivityEvent> events = f_.activity->events();
  // The events are compared with the cases by index, which needs one event per request in the
  // order sent, redirects included. The assertion stops the test before the loop could read past a
  // shorter list.
  ASSERT_EQ(events.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(events[i].route, cases[i].route) << cases[i].target;
  }
}

TEST_F(HandlerTest, DeviceRequestsNeedTheTokenOrALocalPeer) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    bool sends_token;
    bool needs_token;
  };
  // needs_token means that a request from another machine is refused when a device token is
  // configured. Reading the print status is free while sending documents is not, and scalex guards
  // against matching /api/v1/scale as a mere run of letters.
  const Case cases[] = {
      {"scale", "GET", "/api/v1/scale", false, true},
      {"card station", "POST", "/api/v1/qes-station/sign", false, true},
      {"print status", "GET", "/api/v1/print/status", false, false},
      {"print documents", "POST", "/api/v1/print/documents", false, true},
      {"print documents with token", "POST", "/api/v1/print/documents", true, false},
      {"same letters", "GET", "/api/v1/scalex", false, false},
  };
  // Two handlers come from one fixture. The first was built while the token was set and must go on
  // asking for it after the option is cleared for the second.
  f_.options.device_token = "shared-device-token";
  auto with_token = f_.Build();
  f_.options.device_token = "";
  auto without_token = f_.Build();
  const std::string cookie = "kalvento_session=" + f_.Token();
  // Every request carries a valid session, so a 401 in this loop comes from the device check and
  // not from a missing sign-in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers = {{"Cookie", cookie}};
    if (c.sends_token) headers.emplace_back("X-Kalvento-Device-Token", "shared-device-token");
    EXPECT_EQ(Serve(*with_token, MakeRequest(c.method, c.target, headers)).status,
              c.needs_token ? 401 : 204);

    // Without a shared token, a device answers this machine only.
    const bool drives = c.needs_token || c.sends_token;
    // With no token configured, the header a case sends counts for nothing. "Print documents with
    // token" has needs_token false but sends_token true, so drives is true and the request is
    // refused here, although the first handler let it through.
    EXPECT_EQ(Serve(*without_token, MakeRequest(c.method, c.target, headers)).status,
              drives ? 401 : 204);
    httpx::Request local = MakeRequest(c.method, c.target, headers);
    local.remote_addr = "127.0.0.1:40000";
    EXPECT_EQ(Serve(*without_token, std::move(local)).status, 204);
    // An empty peer address stands for a call made inside the process, which has no connection. It
    // counts as local, just like the loopback address above.
    httpx::Request in_process = MakeRequest(c.method, c.target, headers);
    in_process.remote_addr = "";
    EXPECT_EQ(Serve(*without_token, std::move(in_process)).status, 204);
  }
  // The value sent is the beginning of the right token. It must be refused, which shows that the
  // whole token is compared and a matching start is not enough.
  const fixtures::Served wrong = Serve(
      *with_token, MakeRequest("GET", "/api/v1/scale",
                               {{"Cookie", cookie}, {"X-Kalvento-Device-Token", "shared-device"}}));
  EXPECT_THAT(wrong.body, HasSubstr("auth.required"));
}

TEST_F(HandlerTest, GuardsRequestBodies) {
  auto api = f_.Build();
  const std::string cookie = "kalvento_session=" + f_.Token();
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::string content_type;
    std::string body;
    bool session;
    int status;
    std::string expect;
  };
  // 3 << 20 is 3145728 bytes, above the avatar limit of 2097152, and is refused with 413 even
  // without a session, so the size is checked first. 3 << 19 is 1572864: it passes for an avatar
  // though it is more than the 1048576 allowed for JSON. One brace and 1048576 blanks make 1048577
  // bytes, one too many. An empty JSON body is let through to the route.
  const Case cases[] = {
      {"avatar of 3 MiB before any session check", "PUT", "/api/v1/account/avatar", "image/png",
       std::string(3 << 20, 'x'), false, 413,
       "\"code\":\"media.too_large\",\"params\":{\"limit\":2097152}"},
      {"avatar of 1.5 MiB", "PUT", "/api/v1/account/avatar", "image/png", std::string(3 << 19, 'x'),
       true, 204, ""},
      {"JSON as text", "POST", "/api/v1/labels", "text/plain", "{}", true, 415,
       "\"expected\":\"application/json\""},
      {"not an object", "POST", "/api/v1/labels", "application/json", "[1]", true, 400,
       "request.body_not_object"},
      {"empty body", "POST", "/api/v1/labels", "application/json", "", true, 204, ""},
      {"JSON of 1 MiB and one byte", "POST", "/api/v1/labels", "application/json",
       "{" + std::string(1 << 20, ' '), true, 413, "\"limit\":1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", c.content_type}};
    if (c.session) headers.emplace_back("Cookie", cookie);
    const fixtures::Served s = Serve(*api, MakeRequest(c.method, c.target, headers, c.body));
    EXPECT_EQ(s.status, c.status) << s.body;
    if (!c.expect.empty()) {
      EXPECT_THAT(s.body, HasSubstr(c.expect));
    }
  }
}

TEST_F(HandlerTest, NotesTheClientAddressTrustingOnlyALocalProxy) {
  // Health is mounted anew with a handler that echoes what the chain worked out. The path is open,
  // so the client address can be tested without a session.
  f_.options.extra_routes = [](chain::APIMux& mux) {
    mux.Handle("GET /api/v1/health", [](httpx::ResponseWriter& w, httpx::Request& r) {
      w.header().Set("X-Client", chain::ClientAddressOf(r));
      w.header().Set("X-Session-Key", chain::SessionKeyFrom(r.context));
    });
  };
  struct Case {
    std::string name;
    bool trust_proxy;
    std::string remote;
    std::string forwarded;
    std::string want;
  };
  // The last entry of the forwarded list is taken, since a proxy appends the peer it saw while
  // earlier entries may be the client's own claim. The header counts only if trust_proxy is set
  // and the peer is this machine; a last entry that is no address falls back to the peer.
  const Case cases[] = {
      {"local proxy", true, "127.0.0.1:4000", "203.0.113.5, 198.51.100.2", "198.51.100.2"},
      {"local IPv6 proxy", true, "[::1]:4000", "198.51.100.2", "198.51.100.2"},
      {"forwarded entry not an address", true, "127.0.0.1:4000", "proxy.local", "127.0.0.1"},
      {"remote peer forging the header", true, "192.0.2.7:51000", "198.51.100.2", "192.0.2.7"},
      {"proxy not trusted", false, "127.0.0.1:4000", "198.51.100.2", "127.0.0.1"},
      {"in-process", false, "", "", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is an option, so each case needs a handler built after it is set.
    f_.options.trust_proxy = c.trust_proxy;
    auto api = f_.Build();
    httpx::Request r = MakeRequest("GET", "/api/v1/health", {{"X-Forwarded-For", c.forwarded}});
    r.remote_addr = c.remote;
    EXPECT_EQ(Serve(*api, std::move(r)).header.Get("X-Client"), c.want);
  }
  auto api = f_.Build();
  const std::string token = f_.Token();
  // The session key that handlers see is derived from the token with ActivityKey and is not the
  // cookie's value. An open path gets it too when a valid cookie is sent.
  EXPECT_EQ(
      Serve(*api, MakeRequest("GET", "/api/v1/health", {{"Cookie", "kalvento_session=" + token}}))
          .header.Get("X-Session-Key"),
      kalvento::auth::ActivityKey(token));
}

TEST_F(HandlerTest, NewRefusesIncompleteOptions) {
  struct Case {
    std::string name;
    bool web;
    bool signer;
    bool activity;
    std::string text;
  };
  // A signer and an activity are needed together, and each wrong combination has its own message,
  // compared in full below. Rewording a message in New means changing it here as well.
  const Case cases[] = {
      {"no bundle", false, true, true,
       "httpapi: chain::WebFS is required; the server embeds the web bundle and cannot start "
       "without "
       "it"},
      {"neither", true, false, false,
       "httpapi: chain::SessionOptions carries neither a Signer nor an Activity; leave Sessions "
       "unset to "
       "run without session handling"},
      {"activity only", true, false, true,
       "httpapi: chain::SessionOptions has an Activity but no Signer; no session could ever be "
       "established"},
      {"signer only", true, true, false,
       "httpapi: chain::SessionOptions has a Signer but no Activity; idle sessions would "
       "never be logged out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case removes parts from its own copy. "Activity only" comes after "neither" and relies
    // on the activity being there again.
    Options o = f_.options;
    if (!c.web) o.web_fs = nullptr;
    if (!c.signer) o.sessions->signer.reset();
    if (!c.activity) o.sessions->activity.reset();
    const auto built = New(o);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().Message(), c.text);
  }
  // A bundle that is present but has no index.html is refused as well, with a message different
  // from that for no bundle.
  Options no_index = f_.options;
  no_index.web_fs = webui::Tree::FromFiles({{"app.js", ""}});
  const auto built = New(no_index);
  ASSERT_FALSE(built.has_value());
  EXPECT_THAT(built.error().Message(), HasSubstr("httpapi: the web bundle has no index.html"));

  // Leaving sessions out altogether is a valid choice, whereas session options with neither part,
  // the "neither" case above, are an error.
  Options no_sessions = f_.options;
  no_sessions.sessions.reset();
  EXPECT_TRUE(New(no_sessions).has_value());
}

// A stored session policy that could say it is held in memory.
class HeldPolicyFake final : public sessionpolicy::SessionPolicy,
                             public sessionpolicy::MemoryAnswers {
 public:
  errs::Result<std::int64_t> Load(const ctx::Context&) override { return 1800; }
  errs::Result<void> Save(const ctx::Context&, std::int64_t) override { return {}; }
  bool AnswersFromMemory() const override { return held; }
  // The test changes this between cases to play a stored policy that has or has not got its value
  // at hand.
  std::atomic<bool> held{true};
};

// A stored policy keeps signed-in requests off the memory path unless it is
// named as held in memory, and then only while it holds its value.
TEST_F(HandlerTest, OnlyAPolicyNamedAsHeldInMemoryLetsRequestsAnswerFromMemory) {
  // Declared outside the loop so that it outlives every handler built from it:
  // session_policy_memory receives a plain pointer to this same object.
  auto policy = std::make_shared<HeldPolicyFake>();
  struct Case {
    const char* name;
    bool policy;
    bool named;
    bool held;
    bool memory;
  };
  // The second case is the important one. The policy implements MemoryAnswers and says it holds
  // its value, but it was not named in the options, so the answer is still no. In the first case
  // held has no effect, because the policy is not attached.
  const Case cases[] = {
      {"no stored policy", false, false, true, true},
      {"a policy not named as held", true, false, true, false},
      {"a named policy holding its value", true, true, true, true},
      {"a named policy that holds nothing", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = f_.options;
    if (c.policy) o.sessions->policy = policy;
    if (c.named) o.session_policy_memory = policy.get();
    policy->held = c.held;
    auto api = New(o);
    ASSERT_TRUE(api.has_value()) << api.error().Message();
    // This asks the handler about a method and path without serving a request.
    EXPECT_EQ((*api)->AnswersFromMemory("GET", "/api/v1/health"), c.memory);
  }
}

TEST_F(HandlerTest, TheDesktopBundleHandlerCarriesIDsAndSecurityHeadersButNoSession) {
  auto tree = webui::Tree::FromFiles(
      {{"index.html", std::string(fixtures::kIndexPage)}, {"app.js", "console.log(1)"}});
  auto built = chain::DesktopStaticHandler(tree);
  ASSERT_TRUE(built.has_value()) << built.error().Message();
  // Runs a request against the bundle handler directly, since it is separate from the API handler
  // that Serve takes, and puts the recorded answer in the form ExpectSecurityHeaders reads.
  const auto serve = [&](httpx::Request r) {
    r.remote_addr.clear();  // the window calls in-process
    httpx::ResponseRecorder rec;
    (*built)(rec, r);
    return fixtures::Served{rec.code(), rec.result_header(), rec.body()};
  };

  // A valid session cookie changes nothing: no session step takes part.
  const fixtures::Served page = serve(
      MakeRequest("GET", "/orders",
                  {{"Cookie", "kalvento_session=" + f_.Token()}, {"X-Request-Id", "abc.DEF_1-2"}}));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header.Get("Cache-Control"), "no-store");
  EXPECT_THAT(page.body, HasSubstr(R"(<meta name="robots" content="noindex, nofollow">)"));
  EXPECT_EQ(page.header.Get("X-Request-Id"), "abc.DEF_1-2");
  ExpectSecurityHeaders(page);

  struct Case {
    std::string method;
    std::string target;
    int status;
  };
  // /orders above is not in the bundle and still gets a page with 200, while /missing.js, which
  // names a file, must be a 404. No id is sent in these requests, so the handler has to mint one
  // even for its errors.
  for (const Case& c :
       {Case{"GET", "/app.js", 200}, Case{"GET", "/missing.js", 404}, Case{"POST", "/", 405}}) {
    SCOPED_TRACE(c.method + " " + c.target);
    const fixtures::Served s = serve(MakeRequest(c.method, c.target));
    EXPECT_EQ(s.status, c.status);
    EXPECT_THAT(s.header.Get("X-Request-Id"), MatchesRegex("[0-9a-f]{32}"));
    ExpectSecurityHeaders(s);
  }

  // The bundle without a start page is refused when the handler is made, with the same opening
  // words as the message from New, and not at the first request.
  const auto no_index = chain::DesktopStaticHandler(webui::Tree::FromFiles({{"app.js", ""}}));
  ASSERT_FALSE(no_index.has_value());
  EXPECT_THAT(no_index.error().Message(),
              ::testing::StartsWith("httpapi: the web bundle has no index.html"));
}

TEST_F(HandlerTest, ServesHelpCodesInNumberOrder) {
  auto api = f_.Build();
  const fixtures::Served s = Serve(
      *api, MakeRequest("GET", "/api/v1/help/error-codes",
                        {{"Cookie", "kalvento_session=" + f_.Token(authz::Role::kPharmacist)}}));
  EXPECT_EQ(s.status, 200);
  // The first and last numbers are fixed here while the last code's name is read from the table. A
  // row added before KV-1001 or after KV-9013 has to be reflected in these two checks.
  EXPECT_THAT(s.body, ::testing::StartsWith("{\"codes\":[{\"number\":\"KV-1001\","));
  EXPECT_THAT(s.body, ::testing::EndsWith("\"number\":\"KV-9013\",\"code\":\"" +
                                          std::string(chain::HelpCodes().back().code) +
                                          "\",\"class\":9}]}\n"));
  const std::vector<chain::HelpCode> rows = chain::HelpCodes();
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // Comparing the numbers as text gives the numeric order as long as all have four digits after
    // the prefix. The strict comparison also fails on a number used twice.
    EXPECT_LT(rows[i - 1].number, rows[i].number);
    // The class is the thousands digit: substr(3) drops "KV-", so KV-9013 gives 9013 and, divided
    // by 1000, class 9. Class 8 must not appear in this list.
    EXPECT_EQ(rows[i].klass, std::stoi(rows[i].number.substr(3)) / 1000);
    EXPECT_NE(rows[i].klass, 8);
  }
}

}  // namespace
}  // namespace kalvento::httpapi
