/*
 * Drives the answer helpers against an in-memory recorder and compares the status, the body bytes
 * and the headers a client would get. Requests come from one builder, and the fixture captures the
 * default log, so a failure can be checked on both sides: what was sent and what was logged. The
 * cases run from encoded values and empty answers to refused bodies, refused methods and the Allow
 * value. For decoding and for the method check, acceptance means that nothing was written, so
 * those tests also look at whether the header went out.
 */
#include "internal/httpapi/response/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "internal/httpapi/response/allow.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logx/logx.h"

namespace kalvento::httpapi::response {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class AnswerTest : public ::testing::Test {
 protected:
  logx::ScopedDefaultCapture capture_;
};

struct Reading {
  std::string label;
  double grams = 0;
  // The order of this list is the order of members in the body, label before grams.
  static const jsonx::Fields<Reading>& JsonFields() {
    static const jsonx::Fields<Reading> fields{
        jsonx::Field<&Reading::label>("label"),
        jsonx::Field<&Reading::grams>("grams"),
    };
    return fields;
  }
};

httpx::Request JSONRequest(std::string method, std::string body,
                           std::string content_type = "application/json") {
  httpx::Request r;
  r.method = std::move(method);
  r.url.path = "/api/v1/x";
  r.header.Set("Content-Type", content_type);
  // The length is taken before the next line moves the body away; afterwards it would measure a
  // moved-from string.
  r.content_length = static_cast<std::int64_t>(body.size());
  r.body = httpx::StringBody(std::move(body));
  return r;
}

TEST_F(AnswerTest, JSONAnswersTheValueWithAPIHeaders) {
  httpx::ResponseRecorder w;
  JSON(w, 201, Reading{"<Blüte>", 1.25});
  EXPECT_EQ(w.code(), 201);
  EXPECT_EQ(w.body(), "{\"label\":\"<Blüte>\",\"grams\":1.25}\n");
  EXPECT_EQ(w.result_header().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.result_header().Get("Content-Security-Policy"),
            "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  EXPECT_THAT(w.result_header().Get("X-Request-Id"), MatchesRegex("[0-9a-f]{32}"));
}

TEST_F(AnswerTest, JSONOfAValueJSONCannotCarryIsAnInternalError) {
  httpx::ResponseRecorder w;
  w.header().Set("X-Request-Id", "req-4");
  // NaN has no JSON form. The 200 asked for must not go out before encoding has succeeded, or the
  // 500 could no longer be sent.
  JSON(w, 200, Reading{"x", std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.body(),
            "{\"error\":{\"code\":\"internal.error\",\"requestId\":\"req-4\","
            "\"number\":\"KV-9005\"}}\n");
  const std::vector<std::string> lines = capture_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("msg=\"response: unhandled error\" requestId=req-4 "
                                  "code=internal.error error="));
}

TEST_F(AnswerTest, NoContent) {
  httpx::ResponseRecorder w;
  NoContent(w);
  EXPECT_EQ(w.code(), 204);
  EXPECT_EQ(w.body(), "");
  EXPECT_EQ(w.result_header().Get("Cache-Control"), "no-store");
  EXPECT_FALSE(w.result_header().Has("Content-Type"));
}

TEST_F(AnswerTest, DecodeJSONAnswersRefusals) {
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    bool ok;
    int status;
    std::string code;
  };
  // In the trailing brace case the object is complete after its first closing brace, so the one
  // left over makes the text malformed rather than a member unknown.
  const Case cases[] = {
      {"good", R"({"label":"a","grams":2})", "application/json", true, 200, ""},
      {"unknown member", R"({"label":"a","tare":2})", "application/json", false, 400,
       "request.invalid_parameter"},
      {"trailing brace", R"({"label":"a"}})", "application/json", false, 400,
       "request.malformed_json"},
      {"not declared", R"({"label":"a"})", "text/plain", false, 415,
       "request.unsupported_media_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::ResponseRecorder w;
    httpx::Request r = JSONRequest("POST", c.body, c.content_type);
    Reading target;
    EXPECT_EQ(DecodeJSON(w, r, target), c.ok);
    EXPECT_EQ(w.code(), c.status);
    // The recorder reports 200 even when nothing was written, so the status alone cannot tell an
    // accepted body from an answer already sent.
    EXPECT_EQ(w.wrote_header(), !c.ok);
    if (c.ok) {
      EXPECT_EQ(target.label, "a");
      EXPECT_EQ(target.grams, 2);
    } else {
      // The quotes are part of the match, so a longer code that merely contains this one does not
      // pass.
      EXPECT_THAT(w.body(), HasSubstr("\"code\":\"" + c.code + "\""));
    }
  }
}

TEST_F(AnswerTest, AllowAdmitsListedMethodsAndHeadOfGet) {
  struct Case {
    const char* method;
    bool admitted;
  };
  // Only GET is listed: HEAD comes in with it, while "get" is refused because methods are compared
  // with their case.
  const Case cases[] = {{"GET", true}, {"HEAD", true}, {"POST", false}, {"get", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    httpx::ResponseRecorder w;
    httpx::Request r;
    r.method = c.method;
    EXPECT_EQ(Allow(w, r, {"GET"}), c.admitted);
    EXPECT_EQ(w.wrote_header(), !c.admitted);
  }
}

TEST_F(AnswerTest, MethodNotAllowedBody) {
  httpx::ResponseRecorder w;
  httpx::Request r;
  r.method = "POST";
  ASSERT_FALSE(Allow(w, r, {"GET"}));
  EXPECT_EQ(w.code(), 405);
  EXPECT_EQ(w.result_header().Get("Allow"), "GET, HEAD");
  // The id is made afresh for each answer, so it is read from the header and put into the expected
  // body, which also shows that both carry the same one.
  const std::string id = w.result_header().Get("X-Request-Id");
  EXPECT_THAT(id, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(w.body(), R"({"error":{"code":"request.method_not_allowed","params":{"allowed":)"
                      R"("GET, HEAD"},"requestId":")" +
                          id + R"(","number":"KV-9011"}})" + "\n");
}

TEST(AllowValueTest, SortedUniqueWithHeadForGet) {
  EXPECT_EQ(AllowValue({"POST", "GET", "GET"}), "GET, HEAD, POST");
  EXPECT_EQ(AllowValue({"DELETE", "PUT"}), "DELETE, PUT");
  EXPECT_EQ(AllowValue({"HEAD", "GET"}), "GET, HEAD");
  // Sorting goes by bytes and case counts: 'P' (0x50) comes before 'p' (0x70), and the two
  // spellings are not merged as duplicates.
  EXPECT_EQ(AllowValue({"post", "POST"}), "POST, post");
}

}  // namespace
}  // namespace kalvento::httpapi::response
