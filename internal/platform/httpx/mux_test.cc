/*
 * Tests the router through its public interface: patterns are registered on a ServeMux, a request
 * is built from a method, a raw target and a host, and the answer is read back from a
 * ResponseRecorder or from the Route that Lookup returns. The handlers answer with their own
 * pattern text, so a response body shows which pattern won. Patterns that must be refused are
 * checked by the text of the errs::Panic that Handle throws. Further tests call the path cleaning
 * functions directly and check that the quick judgement and the real cleaning agree.
 */
#include "internal/platform/httpx/mux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "internal/platform/httpx/path.h"
#include "internal/platform/httpx/recorder.h"

namespace kalvento::httpx {
namespace {

// The parse result is unwrapped without a check, so a test has to pass a target that ParseTarget
// accepts.
Request MakeRequest(std::string method, std::string target, std::string host = "localhost") {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  // Parses r.target and not the parameter, which was moved from on the line before.
  r.url = ParseTarget(r.target).value();
  r.host = std::move(host);
  return r;
}

// Every route answers with the pattern it was registered under.
Handler Echo(std::string name) {
  // The lambda holds its own copy of the name, so the handler stays usable after Echo has
  // returned.
  return [name](ResponseWriter& w, Request&) { errs::Discard(w.Write(name)); };
}

// Registers in list order, with the pattern text doubling as the body its handler writes. A panic
// from Handle passes through to the caller, which the EXPECT_NO_THROW check on compatible patterns
// relies on.
void Register(ServeMux& mux, std::initializer_list<const char*> patterns) {
  for (const char* p : patterns) mux.Handle(p, Echo(p));
}

TEST(ServeMuxTest, PicksTheMostSpecificPattern) {
  ServeMux mux;
  // Several of these match the same requests on purpose, such as "/both" with "GET /both" and "GET
  // /x/{a}" with "HEAD /x/{b}". They may share a router because one of each pair is strictly more
  // specific.
  Register(mux, {
                    "GET /api/v1/health",
                    "GET /api/v1/orders/{number}",
                    "POST /api/v1/orders/{number}",
                    "GET /api/v1/orders/latest",
                    "DELETE /api/v1/orders/{number}/items/{item}",
                    "/files/{path...}",
                    "GET /static/",
                    "/exact/{$}",
                    "/both",
                    "GET /both",
                    "GET /x/{a}",
                    "HEAD /x/{b}",
                    "example.com/hosted",
                    "/hosted",
                });
  // An empty host stands for "localhost", and the pattern is expected both as the response body
  // and in r.pattern. The values are the unescaped ones: "a%2Fb%20c" is a single segment with the
  // value "a/b c", which holds only if the path is split before it is unescaped.
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string host;
    std::string pattern;
    std::map<std::string, std::string> values;
  } cases[] = {
      {"literal path", "GET", "/api/v1/health", "", "GET /api/v1/health", {}},
      {"HEAD served by GET", "HEAD", "/api/v1/health", "", "GET /api/v1/health", {}},
      {"wildcard segment",
       "GET",
       "/api/v1/orders/7",
       "",
       "GET /api/v1/orders/{number}",
       {{"number", "7"}}},
      {"literal beats wildcard",
       "GET",
       "/api/v1/orders/latest",
       "",
       "GET /api/v1/orders/latest",
       {}},
      {"other method takes the wildcard",
       "POST",
       "/api/v1/orders/latest",
       "",
       "POST /api/v1/orders/{number}",
       {{"number", "latest"}}},
      {"escaped slash stays in its segment",
       "GET",
       "/api/v1/orders/a%2Fb%20c",
       "",
       "GET /api/v1/orders/{number}",
       {{"number", "a/b c"}}},
      {"two wildcards",
       "DELETE",
       "/api/v1/orders/7/items/3",
       "",
       "DELETE /api/v1/orders/{number}/items/{item}",
       {{"number", "7"}, {"item", "3"}}},
      {"rest of path", "PUT", "/files/a/b%20c/d", "", "/files/{path...}", {{"path", "a/b c/d"}}},
      {"empty rest of path", "GET", "/files/", "", "/files/{path...}", {{"path", ""}}},
      {"subtree", "GET", "/static/css/site.css", "", "GET /static/", {}},
      {"subtree root", "HEAD", "/static/", "", "GET /static/", {}},
      {"end anchor", "GET", "/exact/", "", "/exact/{$}", {}},
      {"method beats no method", "GET", "/both", "", "GET /both", {}},
      {"no method for other methods", "POST", "/both", "", "/both", {}},
      {"HEAD pattern beats GET for HEAD", "HEAD", "/x/1", "", "HEAD /x/{b}", {{"b", "1"}}},
      {"GET pattern for GET", "GET", "/x/1", "", "GET /x/{a}", {{"a", "1"}}},
      {"host pattern, port ignored",
       "GET",
       "/hosted",
       "example.com:8443",
       "example.com/hosted",
       {}},
      {"other host falls back", "GET", "/hosted", "other.example", "/hosted", {}},
      {"query ignored", "GET", "/api/v1/health?x=1", "", "GET /api/v1/health", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No pattern names "localhost", so a case without a host can be served only by the patterns
    // that have none.
    Request r = MakeRequest(c.method, c.target, c.host.empty() ? "localhost" : c.host);
    // Each case needs a new recorder, since a recorder keeps its first final status and appends
    // every body to the last.
    ResponseRecorder w;
    mux.ServeHTTP(w, r);
    EXPECT_EQ(w.code(), 200);
    // The body proves which handler ran, while r.pattern and r.path_values show what the router
    // told that handler.
    EXPECT_EQ(w.body(), c.pattern);
    EXPECT_EQ(r.pattern, c.pattern);
    EXPECT_EQ(r.path_values, c.values);
  }
}

// Covers the answers the router gives itself: 405 with its "Allow" list, 404, and the two kinds of
// 301, for an unclean path and for a subtree requested without its slash.
TEST(ServeMuxTest, AnswersUnmatchedRequests) {
  ServeMux mux;
  Register(mux,
           {"GET /api/v1/health", "GET /api/v1/orders/{number}", "POST /api/v1/orders/{number}",
            "GET /static/", "/exact/{$}", "/tree/", "POST /api/v1/installation/resume"});
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    int status;
    std::string allow;
    std::string location;
    std::string body;
    // A redirect for an unclean path reports the pattern that the clean path matches, or "" if
    // there is none. A redirect to a subtree reports the path with its slash, so "/static" gives
    // "/static/" although "GET /static/" was registered. For a 404 or 405 it is "".
    std::string pattern;  // of the lookup
  } cases[] = {
      {"wrong method", "DELETE", "/api/v1/health", 405, "GET, HEAD", "", "Method Not Allowed\n",
       ""},
      {"wrong method on wildcard", "PATCH", "/api/v1/orders/7", 405, "GET, HEAD, POST", "",
       "Method Not Allowed\n", ""},
      {"POST only", "GET", "/api/v1/installation/resume", 405, "POST", "", "Method Not Allowed\n",
       ""},
      {"wrong method on subtree", "POST", "/static/x", 405, "GET, HEAD", "", "Method Not Allowed\n",
       ""},
      {"unknown path", "GET", "/nowhere", 404, "", "", "404 page not found\n", ""},
      {"end anchor matches nothing below", "GET", "/exact/more", 404, "", "",
       "404 page not found\n", ""},
      {"unclean path", "GET", "/api/v1/../v1//health", 301, "", "/api/v1/health",
       "<a href=\"/api/v1/health\">Moved Permanently</a>.\n\n", "GET /api/v1/health"},
      {"unclean path keeps query and escapes", "GET", "/a%20b/./c?x=1", 301, "", "/a%20b/c?x=1",
       "<a href=\"/a%20b/c?x=1\">Moved Permanently</a>.\n\n", ""},
      {"subtree without slash", "GET", "/tree?x=1", 301, "", "/tree/?x=1",
       "<a href=\"/tree/?x=1\">Moved Permanently</a>.\n\n", "/tree/"},
      {"redirect for POST has no body", "POST", "/tree", 301, "", "/tree/", "", "/tree/"},
      {"GET subtree without slash", "GET", "/static", 301, "", "/static/",
       "<a href=\"/static/\">Moved Permanently</a>.\n\n", "/static/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = MakeRequest(c.method, c.target);
    // For a redirect the Route owns the text its pattern views, and here the Route is a temporary,
    // so the comparison has to happen within this one expression.
    EXPECT_EQ(mux.Lookup(r).pattern, c.pattern);
    ResponseRecorder w;
    mux.ServeHTTP(w, r);
    EXPECT_EQ(w.code(), c.status);
    // result_header() gives the headers as they stood when the status was written, so a header set
    // after that would fail here.
    EXPECT_EQ(w.result_header().Get("Allow"), c.allow);
    EXPECT_EQ(w.result_header().Get("Location"), c.location);
    EXPECT_EQ(w.body(), c.body);
    EXPECT_EQ(r.pattern, c.pattern);
  }

  // "*" is no path, so it has no place in the table; only the status of its answer is checked.
  ResponseRecorder w;
  Request star = MakeRequest("OPTIONS", "*");
  mux.ServeHTTP(w, star);
  EXPECT_EQ(w.code(), 400);
}

TEST(ServeMuxTest, LooksUpOtherMethodsAndListsAllowedOnes) {
  ServeMux mux;
  Register(mux, {"GET /api/v1/health", "PUT /api/v1/items/{id}", "DELETE /api/v1/items/{id}"});
  // The path has patterns for PUT and DELETE only, so the request's own method finds none, while a
  // lookup with "PUT" finds its pattern and captures "9".
  const Request r = MakeRequest("POST", "/api/v1/items/9");
  EXPECT_EQ(mux.Lookup(r).pattern, "");
  // The pattern of a matched route views text owned by mux, which is still alive for the checks
  // below.
  const ServeMux::Route put = mux.Lookup(r, "PUT");
  EXPECT_EQ(put.pattern, "PUT /api/v1/items/{id}");
  EXPECT_EQ(put.path_values.at("id"), "9");
  EXPECT_THAT(mux.AllowedMethods(r), testing::ElementsAre("DELETE", "PUT"));
  // The request's own method plays no part in the list: a PUT request gets GET and HEAD, the
  // latter only because GET implies it.
  EXPECT_THAT(mux.AllowedMethods(MakeRequest("PUT", "/api/v1/health")),
              testing::ElementsAre("GET", "HEAD"));

  // A catch-all pattern leaves no request unmatched.
  ServeMux outer;
  // mux.Handler() refers to mux, which is declared before outer and so destroyed after it. The
  // inner router sees the whole path, as its pattern "GET /api/v1/health" still matches below
  // "/api/v1/".
  outer.Handle("/api/v1/", mux.Handler());
  outer.Handle("/", Echo("web"));
  Request nested = MakeRequest("GET", "/api/v1/health");
  ResponseRecorder w;
  outer.ServeHTTP(w, nested);
  EXPECT_EQ(w.body(), "GET /api/v1/health");
  // "/" has no method and covers every path below it, so even a DELETE for an unknown file finds
  // it.
  EXPECT_EQ(outer.Lookup(MakeRequest("DELETE", "/index.html")).pattern, "/");
}

// The reason names the second pattern first, because the message is told from the side of the
// pattern being registered.
TEST(ServeMuxTest, RefusesConflictingPatterns) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    std::string reason;
  } cases[] = {
      {"same pattern twice", "GET /a", "GET /a", "GET /a matches the same requests as GET /a"},
      {"same wildcards under other names", "/a/{x...}", "/a/{y...}",
       "/a/{y...} matches the same requests as /a/{x...}"},
      {"neither more specific", "/a/{x}", "/{y}/b",
       "/{y}/b and /a/{x} both match some paths, but neither is more specific than the other"},
      {"method against path", "/a", "GET /{x}",
       "GET /{x} matches fewer methods than /a, but has a more general path pattern"},
      {"path against method", "GET /{x}", "/a",
       "/a matches more methods than GET /{x}, but has a more specific path pattern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A router for each case keeps the patterns of earlier cases from causing the conflict.
    ServeMux mux;
    mux.Handle(c.first, Echo(c.first));
    try {
      mux.Handle(c.second, Echo(c.second));
      // Reached only when the second registration did not throw.
      ADD_FAILURE() << "no panic";
    } catch (const errs::Panic& p) {
      const std::string msg = p.what();
      EXPECT_THAT(msg, testing::StartsWith("pattern \"" + c.second + "\" (registered at "));
      // Handle's default argument takes the source location at the call, so the registration site
      // has to name this test file.
      EXPECT_THAT(msg, testing::HasSubstr("mux_test.cc:"));
      EXPECT_THAT(msg, testing::HasSubstr(") conflicts with pattern \"" + c.first + "\""));
      // The reason ends the message, on a line of its own after both patterns and their sites.
      EXPECT_THAT(msg, testing::EndsWith(":\n" + c.reason));
    }
  }

  // These pairs can share a router.
  ServeMux ok;
  // Each overlap has a clear winner: "/a/b" is narrower than "/a/{x}", "/d/{$}" than "/d/", HEAD
  // than GET on the same path, and a pattern with a host than one without. "GET /c" and "POST /c"
  // never meet.
  EXPECT_NO_THROW(Register(ok, {"/a/{x}", "/a/b", "GET /c", "POST /c", "/d/", "/d/{$}",
                                "GET /e/{x}", "HEAD /e/{y}", "h.example/f", "/f", "/{$}", "/"}));
}

// Offsets count bytes from the start of the whole pattern, method included: in "GET /{x" the bad
// segment starts at 5, after "GET" (3), the blank and the slash. The empty pattern has a message
// of its own without an offset.
TEST(ServeMuxTest, RefusesMalformedPatterns) {
  struct Case {
    std::string pattern;
    std::string want;
  } cases[] = {
      {"", "http: invalid pattern"},
      {"GET", "parsing \"GET\": at offset 0: host/path missing /"},
      {"G(T /x", "parsing \"G(T /x\": at offset 0: invalid method \"G(T\""},
      {"x{a}/b", "parsing \"x{a}/b\": at offset 1: host contains '{' (missing initial '/'?)"},
      {"GET /a/../b",
       "parsing \"GET /a/../b\": at offset 4: non-CONNECT pattern with unclean path can never "
       "match"},
      {"GET /{x", "parsing \"GET /{x\": at offset 5: bad wildcard segment (must end with '}')"},
      {"/a{x}", "parsing \"/a{x}\": at offset 1: bad wildcard segment (must start with '{')"},
      {"/a/{x...}/b", "parsing \"/a/{x...}/b\": at offset 3: {...} wildcard not at end"},
      {"/{$}/x", "parsing \"/{$}/x\": at offset 1: {$} not at end"},
      {"/{}", "parsing \"/{}\": at offset 1: empty wildcard"},
      {"/{1x}", "parsing \"/{1x}\": at offset 1: bad wildcard name \"1x\""},
      {"/{a}/{a}", "parsing \"/{a}/{a}\": at offset 5: duplicate wildcard name \"a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    ServeMux mux;
    try {
      mux.Handle(c.pattern, Echo("x"));
      ADD_FAILURE() << "no panic";
    } catch (const errs::Panic& p) {
      // Compares the entire message, so both the wording and the offset are fixed by the table.
      EXPECT_EQ(std::string(p.what()), c.want);
    }
  }
  ServeMux mux;
  // Here the pattern is valid and the handler is empty, which must be refused at registration.
  EXPECT_THROW(mux.Handle("/x", Handler()), errs::Panic);
}

TEST(CleanPathTest, CleansAndKeepsTrailingSlash) {
  // Only a final "/" counts as a trailing slash: "/a/b/../c/" keeps it, but "/a/./b/." ends in "."
  // and becomes "/a/b".
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "/"},
      {"a/b", "/a/b"},
      {"/", "/"},
      {"//a//b//", "/a/b/"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c/", "/a/c/"},
      {"/../../x", "/x"},
      {"/a/..", "/"},
      {"/a/../", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
  // CleanPath always passes a rooted path on, so these relative and empty inputs are reachable
  // only by calling PathClean directly.
  EXPECT_EQ(PathClean("a/../.."), "..");
  EXPECT_EQ(PathClean("../a/b/../c"), "../a/c");
  EXPECT_EQ(PathClean(""), ".");
}

// The router skips cleaning a path it judges clean: the judgement must
// agree with what cleaning would give, or an unclean path would be routed
// without its redirect.
TEST(CleanPathTest, CleanJudgementAgreesWithCleaning) {
  // Includes near misses such as "/...", "/.a/..b/" and "/a./b..", whose segments contain dots but
  // are ordinary names. "/%2e%2e/" counts as clean because neither function unescapes.
  for (const std::string p :
       {"",       "/",        "a",       "a/b",  "/a",      "/a/",     "/a/b",
        "/a//b",  "//",       "/.",      "/..",  "/./a",    "/a/.",    "/a/..",
        "/a/../", "/.a/..b/", "/a./b..", "/...", "/a/b/c/", "/%2e%2e/"}) {
    SCOPED_TRACE(p);
    // CleanPath itself gives the expected answer, so a change to either function that breaks their
    // agreement fails here.
    EXPECT_EQ(IsCleanPath(p), CleanPath(p) == p);
  }
}

// Only the first blank ends the method, so "GET /a b/c" has the literal segment "a b", which the
// request's "a%20b" matches. Braces that arrive escaped are plain text: "%7Bx%7D" is captured as
// the value "{x}".
TEST(ServeMuxTest, EscapedSegmentMatchesItsLiteral) {
  ServeMux mux;
  Register(mux, {"GET /a b/c", "GET /a/{x}"});
  EXPECT_EQ(mux.Lookup(MakeRequest("GET", "/a%20b/c")).pattern, "GET /a b/c");
  const ServeMux::Route route = mux.Lookup(MakeRequest("GET", "/a/%7Bx%7D"));
  EXPECT_EQ(route.pattern, "GET /a/{x}");
  EXPECT_EQ(route.path_values.at("x"), "{x}");
}

}  // namespace
}  // namespace kalvento::httpx
