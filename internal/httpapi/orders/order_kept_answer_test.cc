// The office inbox over TLS as a client that keeps answers sees it: the
// entity tag, 304 for an answer the client holds, the gzip form for a
// client that takes it, and no compression where an answer carries a
// session.

#include <zlib.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/order_routes_test_support.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/services/signin/signin_test_support.h"

namespace kalvento::httpapi::orders {
namespace {

std::string Gunzip(const std::string& data) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 15 + 16), Z_OK);
  std::string out;
  std::vector<char> chunk(64 * 1024);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(chunk.data());
    s.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - s.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&s);
  return out;
}

class ApiOrdersKeptInboxTest : public ApiOrdersTest {
 protected:
  void SetUp() override {
    ApiOrdersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const clock::Instant now = f_.clock.Func()();
    for (int i = 1; i <= 20; ++i) office_->rows.push_back(Row("A-" + std::to_string(i), now));
  }

  static ord::OfficeRow Row(const std::string& number, clock::Instant created) {
    ord::OfficeRow r;
    r.number = Number(number);
    r.status = ord::kStatusConfirmed;
    r.channel = ord::kChannelShipping;
    r.payment = ord::kPaymentPaid;
    r.prescription = ord::kPrescriptionOk;
    r.created_at = created - std::chrono::hours(24);
    r.first_name = "Erika";
    r.last_name = "Muster";
    r.delivery_method = "DHL";
    return r;
  }
};

TEST_F(ApiOrdersKeptInboxTest, AClientHoldingTheAnswerGetsNoBody) {
  const fixtures::Served first = Call("GET", "/api/v1/orders");
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string tag = first.header.Get("ETag");
  EXPECT_THAT(tag, ::testing::MatchesRegex("\"[0-9a-f]{32}\""));
  EXPECT_EQ(first.header.Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(first.header.Get("Cache-Control"), "no-store");
  EXPECT_FALSE(first.header.Has("Content-Encoding"));

  struct Case {
    const char* name;
    std::string if_none_match;
    int status;
  };
  const Case cases[] = {
      {"the tag", tag, 304},
      {"the tag weakly", "W/" + tag, 304},
      {"the tag in a list", "\"old\", " + tag, 304},
      {"another tag", "\"0123\"", 200},
      {"an unreadable line", tag.substr(1), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s =
        Call("GET", "/api/v1/orders", {}, {{"If-None-Match", c.if_none_match}});
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.header.Get("ETag"), tag);
    EXPECT_EQ(s.header.Get("Cache-Control"), "no-store");
    EXPECT_EQ(s.header.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(s.header.Get("X-Request-Id").empty());
    if (c.status == 304) {
      EXPECT_EQ(s.body, "");
    } else {
      EXPECT_EQ(s.body, first.body);
    }
  }

  // Another query is another answer; a changed row makes a new tag.
  const fixtures::Served paid =
      Call("GET", "/api/v1/orders?payment=unpaid", {}, {{"If-None-Match", tag}});
  EXPECT_EQ(paid.status, 200);
  EXPECT_NE(paid.header.Get("ETag"), tag);
  office_->rows.front().last_name = "Beispiel";
  const fixtures::Served changed = Call("GET", "/api/v1/orders", {}, {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(changed.header.Get("ETag"), tag);
  EXPECT_THAT(changed.body, ::testing::HasSubstr("Beispiel"));
}

TEST_F(ApiOrdersKeptInboxTest, GzipOnlyWhereTheClientTakesItAndItReadsTheSame) {
  const fixtures::Served plain = Call("GET", "/api/v1/orders");
  ASSERT_EQ(plain.status, 200) << plain.body;
  ASSERT_GT(plain.body.size(), 1024U);

  struct Case {
    const char* name;
    std::string accept;
    bool gzip;
  };
  const Case cases[] = {
      {"gzip", "gzip", true},
      {"as browsers ask", "gzip, deflate, br, zstd", true},
      {"gzip refused", "gzip;q=0, br", false},
      {"identity only", "identity", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = Call("GET", "/api/v1/orders", {}, {{"Accept-Encoding", c.accept}});
    ASSERT_EQ(s.status, 200);
    EXPECT_EQ(s.header.Get("Vary"), "Accept-Encoding");
    EXPECT_EQ(s.header.Get("Content-Type"), "application/json; charset=utf-8");
    if (!c.gzip) {
      EXPECT_FALSE(s.header.Has("Content-Encoding"));
      EXPECT_EQ(s.body, plain.body);
      continue;
    }
    EXPECT_EQ(s.header.Get("Content-Encoding"), "gzip");
    EXPECT_LT(s.body.size(), plain.body.size() / 4);
    EXPECT_EQ(Gunzip(s.body), plain.body);
    EXPECT_NE(s.header.Get("ETag"), plain.header.Get("ETag")) << "each form has its own tag";
    // Either form's tag tells that the client holds the answer.
    for (const std::string& held : {s.header.Get("ETag"), plain.header.Get("ETag")}) {
      const fixtures::Served again = Call("GET", "/api/v1/orders", {},
                                          {{"Accept-Encoding", c.accept}, {"If-None-Match", held}});
      EXPECT_EQ(again.status, 304);
      EXPECT_EQ(again.body, "");
      EXPECT_EQ(again.header.Get("ETag"), s.header.Get("ETag"));
    }
  }
}

class ApiKeptSignInTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CompleteFor(nord_);
    ServeOverTLS();
  }
};

TEST_F(ApiKeptSignInTest, AnswersCarryingTheSessionAreNeverCompressed) {
  const accounts::accountstest::FakeUser anna = signin::fixtures::Anna();
  const fixtures::Served login =
      Call("POST", "/api/v1/auth/login",
           R"({"email":")" + anna.email + R"(","password":")" + anna.password + R"("})",
           {{"Accept-Encoding", "gzip"}});
  ASSERT_EQ(login.status, 200) << login.body;
  const fixtures::Served session =
      Call("GET", "/api/v1/auth/session", {}, {{"Accept-Encoding", "gzip"}});
  ASSERT_EQ(session.status, 200) << session.body;
  for (const fixtures::Served* s : {&login, &session}) {
    EXPECT_FALSE(s->header.Has("Content-Encoding"));
    EXPECT_FALSE(s->header.Has("ETag"));
    EXPECT_THAT(s->body, ::testing::HasSubstr(R"("session":{)"));
  }
}

}  // namespace
}  // namespace kalvento::httpapi::orders
