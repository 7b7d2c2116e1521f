// The staff family over the settings repository on PostgreSQL, with real
// argon2id PIN hashes and station tokens.

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/routes_test_support.h"

namespace kalvento::httpapi::auth {
namespace {

using fixtures::CodeIn;
using ::testing::HasSubstr;

class StaffRoutesTest : public fixtures::RoutesTest {
 protected:
  void UseSession(authz::Role role) { cookie_ = f_.Token(role, nord_); }

  fixtures::Served PutPIN(std::string_view account, std::string body) {
    return Call("PUT", "/api/v1/staff/" + std::string(account) + "/pin", std::move(body));
  }
  fixtures::Served CheckIn(std::string_view account, std::string_view pin) {
    return Call(
        "POST", "/api/v1/staff/checkin",
        R"({"accountId":")" + std::string(account) + R"(","pin":")" + std::string(pin) + R"("})");
  }
};

TEST_F(StaffRoutesTest, AdministersPINAndPositions) {
  UseSession(authz::Role::kAdmin);
  fixtures::Served set =
      PutPIN("u-1", R"({"pin":"1234","positions":["filling","filling","chief"]})");
  EXPECT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.body, "{\"accountId\":\"u-1\",\"positions\":[\"filling\"],\"hasPin\":true}\n");
  const std::string hash = staff_->Entry(ctx_, nord_, "u-1")->pin_hash;
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));

  fixtures::Served positions = PutPIN("u-1", R"({"positions":["shipping"]})");
  EXPECT_EQ(positions.body,
            "{\"accountId\":\"u-1\",\"positions\":[\"shipping\"],\"hasPin\":true}\n");
  EXPECT_EQ(staff_->Entry(ctx_, nord_, "u-1")->pin_hash, hash) << "an absent pin keeps the PIN";

  EXPECT_EQ(PutPIN("u-1", R"({"pin":"","positions":[]})").status, 204);
  EXPECT_FALSE(staff_->Entry(ctx_, nord_, "u-1").has_value());
  EXPECT_EQ(PutPIN("u-1", R"({"pin":""})").status, 204) << "nothing to delete is no failure";
}

TEST_F(StaffRoutesTest, ChecksPINLengthInCharacters) {
  UseSession(authz::Role::kAdmin);
  struct Case {
    const char* name;
    std::string pin;
    int status;
    std::string code;
  } cases[] = {
      {"three", "123", 422, "validation.too_short"},
      {"thirty-three", std::string(33, '7'), 422, "validation.too_long"},
      {"four non-Latin", "\u00e4\u00f6\u00fc\u00df", 200, ""},
      {"thirty-two", std::string(32, '7'), 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = PutPIN("u-2", R"({"pin":")" + c.pin + R"(","positions":[]})");
    EXPECT_EQ(s.status, c.status) << s.body;
    if (!c.code.empty()) {
      EXPECT_THAT(s.body, HasSubstr(c.code));
      EXPECT_THAT(s.body, HasSubstr("\"field\":\"pin\""));
    }
  }
}

TEST_F(StaffRoutesTest, RefusesPINChangesToOthersThanAdministrators) {
  UseSession(authz::Role::kPharmacist);
  fixtures::Served s = PutPIN("u-1", R"({"pin":"1234"})");
  EXPECT_EQ(s.status, 403);
  EXPECT_EQ(CodeIn(s.body), "authz.tenant_admin_required");
  UseSession(authz::Role::kAdmin);
  EXPECT_EQ(CodeIn(PutPIN("%20", R"({"pin":"1234"})").body), "request.missing_parameter");

  // On a workstation of a server installation PINs are the console's, while
  // the list and check-in keep working.
  ASSERT_EQ(PutPIN("u-1", R"({"pin":"1234","positions":["filling"]})").status, 200);
  f_.options.setup_server = true;
  Rebuild();
  s = PutPIN("u-1", R"({"pin":"9999"})");
  EXPECT_EQ(s.status, 403);
  EXPECT_EQ(CodeIn(s.body), "authz.forbidden");
  EXPECT_EQ(Call("GET", "/api/v1/staff").status, 200);
  EXPECT_EQ(CheckIn("u-1", "1234").status, 200);
}

TEST_F(StaffRoutesTest, ListsMembersWithPINByPosition) {
  UseSession(authz::Role::kAdmin);
  ASSERT_EQ(PutPIN("a", R"({"pin":"1111","positions":["pharmacist","filling"]})").status, 200);
  ASSERT_EQ(PutPIN("b", R"({"pin":"2222","positions":["shipping"]})").status, 200);
  ASSERT_EQ(PutPIN("c", R"({"positions":["pharmacist"]})").status, 200);
  UseSession(authz::Role::kPharmacist);
  struct Case {
    std::string query;
    int status;
    std::string body;
  } cases[] = {
      {"?position=pharmacist", 200,
       R"({"staff":[{"accountId":"a","positions":["filling","pharmacist"],"hasPin":true}]})"},
      {"?position=", 200,
       R"({"staff":[{"accountId":"a","positions":["filling","pharmacist"],"hasPin":true},)"
       R"({"accountId":"b","positions":["shipping"],"hasPin":true}]})"},
      {"?position=Pharmacist", 400, ""},
      {"?position=%20pharmacist", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const fixtures::Served s = Call("GET", "/api/v1/staff" + c.query);
    EXPECT_EQ(s.status, c.status) << s.body;
    if (c.status == 200) {
      EXPECT_EQ(s.body, c.body + "\n");
    } else {
      EXPECT_THAT(s.body, HasSubstr(R"("parameter":"position")"));
    }
  }
}

TEST_F(StaffRoutesTest, CheckInIssuesATokenForThePharmacysLifetime) {
  PutRaw(nord_, store::ParseCollection("settings").value(), "settings",
         R"({"cannabis":{"staffPinTimeoutHours":6}})");
  UseSession(authz::Role::kAdmin);
  ASSERT_EQ(PutPIN("u-1", R"({"pin":"1234","positions":["filling"]})").status, 200);
  f_.clock.Advance(std::chrono::milliseconds(700));
  const fixtures::Served s = CheckIn(" u-1 ", "1234");
  EXPECT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body,
              HasSubstr(R"("accountId":"u-1","positions":["filling"],"staffToken":"kvt1.)"));
  // Issued at 09:00:00.7, counted from the start of that second.
  EXPECT_THAT(s.body, HasSubstr(R"("expiresAt":"2026-03-02T15:00:00Z")"));
}

TEST_F(StaffRoutesTest, FiveFailedCheckInsBlockTheAddress) {
  UseSession(authz::Role::kAdmin);
  ASSERT_EQ(PutPIN("u-1", R"({"pin":"1234","positions":["filling"]})").status, 200);
  // A success clears the failures before it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(CheckIn("u-1", "0000").status, 401);
  EXPECT_EQ(CheckIn("u-1", "1234").status, 200);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(CheckIn("u-1", "0000").status, 401);
  const fixtures::Served unknown = CheckIn("nobody", "1234");
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(CodeIn(unknown.body), "auth.invalid_credentials");
  const fixtures::Served blocked = CheckIn("u-1", "1234");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.header.Get("Retry-After"), "900");
}

TEST_F(StaffRoutesTest, AdministrationOperationsOfTheConsole) {
  domain::staff::Service& staff = *f_.options.staff.service;
  auto set = staff.AdministerPIN(ctx_, nord_, " u-9 ", std::nullopt, {"shipping"});
  ASSERT_TRUE(set.has_value()) << set.error().Message();
  EXPECT_EQ(AccessOf(set->entry), (StaffAccess{"u-9", {"shipping"}, false}));
  auto listed = staff.AdministrationEntries(ctx_, nord_);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(AccessOf(listed->front()), (StaffAccess{"u-9", {"shipping"}, false}));
  EXPECT_EQ(signin::fixtures::CodeOf(staff.AdministerPIN(ctx_, tenant::Platform(), "u-9", "", {})),
            "authz.forbidden");
  auto removed = staff.AdministerPIN(ctx_, nord_, "u-9", "", {});
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->removed);
}

TEST_F(StaffRoutesTest, RefusesBadBytesBeforeTheStore) {
  UseSession(authz::Role::kAdmin);
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    std::string parameter;
  } cases[] = {
      {"zero byte and bidi override in the path", "PUT", "/api/v1/staff/%E2%80%AE%00x/pin",
       R"({"pin":"1234"})", "accountId"},
      {"control byte in the path", "PUT", "/api/v1/staff/u%0A1/pin", R"({"pin":"1234"})",
       "accountId"},
      {"broken UTF-8 in the path", "PUT", "/api/v1/staff/u%FF/pin", R"({"pin":"1234"})",
       "accountId"},
      {"account id beyond 64 bytes", "PUT", "/api/v1/staff/" + std::string(65, 'a') + "/pin",
       R"({"pin":"1234"})", "accountId"},
      {"zero byte in a JSON string", "PUT", "/api/v1/staff/u-1/pin", R"({"pin":"12\u000034"})",
       "pin"},
      {"zero byte in a list element", "PUT", "/api/v1/staff/u-1/pin",
       R"({"pin":"1234","positions":["filling\u0000"]})", "positions"},
      {"zero byte at check-in", "POST", "/api/v1/staff/checkin",
       R"({"accountId":"a\u0000b","pin":"1234"})", "accountId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = Call(c.method, c.target, c.body);
    EXPECT_EQ(s.status, 400) << s.body;
    EXPECT_EQ(CodeIn(s.body), "request.invalid_parameter");
    EXPECT_THAT(s.body, HasSubstr(R"("parameter":")" + c.parameter + "\""));
  }
  auto listed = f_.options.staff.service->AdministrationEntries(ctx_, nord_);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty()) << "nothing was stored";
}

}  // namespace
}  // namespace kalvento::httpapi::auth
