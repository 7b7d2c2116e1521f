#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/httpapi/console/console_test_support.h"
#include "internal/httpapi/httpapi.h"

namespace kalvento::httpapi::console {
namespace {

using testing::CodeOf;

class ConsoleIdlePolicyTest : public testing::ConsoleTest {
 protected:
  fixtures::Served Put(std::int64_t seconds) {
    return Call("PUT", "/api/v1/server-management/session-policy",
                R"({"idleTimeoutSeconds":)" + std::to_string(seconds) + "}");
  }

  // The staff API's door over the same policy, with a staff session.
  fixtures::Served Staff(std::string method, bool server, authz::Role role,
                         std::optional<std::string> body = std::nullopt) {
    Options o = f_.options;
    o.core_routes_only = false;
    o.setup_server = server;
    auto api = New(o);
    EXPECT_TRUE(api) << api.error().Message();
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Cookie", "kalvento_session=" + f_.Token(role)}};
    if (body) headers.emplace_back("Content-Type", "application/json");
    return fixtures::Serve(**api, fixtures::MakeRequest(std::move(method), "/api/v1/session-policy",
                                                        headers, std::move(body)));
  }
};

TEST_F(ConsoleIdlePolicyTest, TheConsoleDoorIsTheServersAndEditable) {
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/session-policy")), "auth.required");
  CompleteDemo();
  SignIn();
  EXPECT_EQ(Call("GET", "/api/v1/server-management/session-policy").body,
            "{\"idleTimeoutSeconds\":900,\"source\":\"server\",\"editable\":true}\n");
  for (const std::int64_t refused : {59, 61, 90, 7201, 7260}) {
    SCOPED_TRACE(refused);
    const fixtures::Served s = Put(refused);
    EXPECT_EQ(s.status, 422) << s.body;
    EXPECT_EQ(CodeOf(s), "validation.out_of_range");
    EXPECT_NE(s.body.find(R"("params":{"max":7200,"min":60})"), std::string::npos) << s.body;
  }
  for (const std::int64_t accepted : {60, 7200}) {
    SCOPED_TRACE(accepted);
    const fixtures::Served s = Put(accepted);
    EXPECT_EQ(s.status, 200) << s.body;
    EXPECT_EQ(s.body, "{\"idleTimeoutSeconds\":" + std::to_string(accepted) +
                          ",\"source\":\"server\",\"editable\":true}\n");
  }
}

TEST_F(ConsoleIdlePolicyTest, AShorterWindowEndsAnIdleConsoleSession) {
  CompleteDemo();
  SignIn();
  ASSERT_EQ(Put(120).status, 200);
  f_.clock.Advance(std::chrono::seconds(119));
  EXPECT_EQ(Call("GET", "/api/v1/server-management/session-policy").status, 200);
  f_.clock.Advance(std::chrono::minutes(2));
  const fixtures::Served idle = Call("GET", "/api/v1/server-management/session-policy");
  EXPECT_EQ(idle.status, 401);
  EXPECT_EQ(CodeOf(idle), "auth.session_idle_timeout");
}

TEST_F(ConsoleIdlePolicyTest, TheConsoleDoorWaitsForTheSetUp) {
  // A session from before the set-up cannot exist; the door still checks.
  auto token = sessions_->Issue();
  ASSERT_TRUE(token) << token.error().Message();
  cookie_ = *token;
  const fixtures::Served s = Call("GET", "/api/v1/server-management/session-policy");
  EXPECT_EQ(s.status, 409) << s.body;
  EXPECT_EQ(CodeOf(s), "setup.incomplete");
}

TEST_F(ConsoleIdlePolicyTest, TheStaffDoorEditsOnlyOnALocalInstallation) {
  struct Case {
    std::string name;
    bool server;
    authz::Role role;
    std::string get;
    int put;
  };
  const Case cases[] = {
      {"a server, even for an administrator", true, authz::Role::kAdmin,
       R"({"idleTimeoutSeconds":900,"source":"server","editable":false})", 403},
      {"a local installation's administrator", false, authz::Role::kAdmin,
       R"({"idleTimeoutSeconds":900,"source":"local","editable":true})", 200},
      {"a local installation's pharmacist", false, authz::Role::kPharmacist,
       R"({"idleTimeoutSeconds":900,"source":"local","editable":false})", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served read = Staff("GET", c.server, c.role);
    EXPECT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.body, c.get + "\n");
    const fixtures::Served written =
        Staff("PUT", c.server, c.role, R"({"idleTimeoutSeconds":900})");
    EXPECT_EQ(written.status, c.put) << written.body;
  }
  Options o = f_.options;
  o.core_routes_only = false;
  auto api = New(o);
  ASSERT_TRUE(api) << api.error().Message();
  EXPECT_EQ(CodeOf(fixtures::Serve(**api, fixtures::MakeRequest("GET", "/api/v1/session-policy"))),
            "auth.required");
}

}  // namespace
}  // namespace kalvento::httpapi::console
