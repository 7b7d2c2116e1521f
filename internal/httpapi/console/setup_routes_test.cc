/*
 * Drives the set-up and password routes through the console's handler and checks status, error
 * code and body together. The set-up tests begin with an installation not yet completed and follow
 * the order the routes demand: partner check, completion, sign-in. Time moves by the fixture's
 * clock, and a probe counter shows whether a partner was contacted. The password test completes a
 * demonstration first, then tries the new password's rules before the current one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "internal/httpapi/console/console_test_support.h"

namespace kalvento::httpapi::console {
namespace {

using testing::CodeOf;
using testing::kAdminPassword;

// A complete JSON object, spliced into bodies without quotes. The check and the completion must
// send the same values, so both take them from here.
constexpr std::string_view kPartner =
    R"({"apiKey":"key-1","interim":{"host":"https://dash.example","email":"a@example.org",)"
    R"("password":"pw-1"}})";

// Joins the text by hand and escapes nothing, so arguments must be plain. For example,
// SetupBody("de", true) ends in "demo":true and has no preset key, while demo false leaves that
// key out altogether.
std::string SetupBody(std::string_view language, bool demo, std::string_view preset = "") {
  std::string body = R"({"language":")" + std::string(language) + R"(","partner":)" +
                     std::string(kPartner) + R"(,"password":")" + std::string(kAdminPassword) +
                     "\"";
  if (demo) body += R"(,"demo":true)";
  if (!preset.empty()) body += R"(,"preset":")" + std::string(preset) + "\"";
  return body + "}";
}

// The field faults of a validation.failed body, as "field:code" in order.
std::vector<std::string> FieldsOf(std::string_view body) {
  std::vector<std::string> out;
  for (std::size_t at = body.find(R"("field":")"); at != std::string_view::npos;
       at = body.find(R"("field":")", at + 1)) {
    // The opening "field":" is 9 characters long and "code":" is 8. In
    // {"field":"language","code":"x"} the match is at 1, the name starts at 10, the code's key is
    // at 20 and its value starts at 28, which gives "language:x".
    const std::size_t from = at + 9;
    const std::string field(body.substr(from, body.find('"', from) - from));
    // Searches forward from the field, so it relies on each fault writing its field before its
    // code.
    const std::size_t code_at = body.find(R"("code":")", at);
    const std::size_t code_from = code_at + 8;
    out.push_back(field + ":" +
                  std::string(body.substr(code_from, body.find('"', code_from) - code_from)));
  }
  return out;
}

class ConsoleSetupTest : public testing::ConsoleTest {};

// Full partner values are sent along with demo, so the probe count of 0 shows that the flag wins
// over them.
TEST_F(ConsoleSetupTest, TheDemonstrationCheckContactsNothing) {
  const fixtures::Served s = Call("POST", "/api/v1/server-management/partner",
                                  R"({"partner":)" + std::string(kPartner) + R"(,"demo":true})");
  EXPECT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body, "{\"pharmacy\":{\"name\":\"Demo-Apotheke\"}}\n");
  EXPECT_EQ(probes_, 0);
}

// Walks one installation through the whole sequence: faulty input, no check, a check gone stale, a
// fresh check, completion, and refusal afterwards. Each step depends on the state the one before
// it left.
TEST_F(ConsoleSetupTest, ACompletionNeedsAPartnerCheckOfTheSameValuesWithinTheHour) {
  // A bad language and an unknown preset are reported together.
  const fixtures::Served both =
      Call("POST", "/api/v1/server-management/setup", SetupBody("DE", false, "no-such-preset"));
  EXPECT_EQ(both.status, 422) << both.body;
  EXPECT_EQ(FieldsOf(both.body), (std::vector<std::string>{"language:validation.malformed",
                                                           "preset:validation.malformed"}));
  // The input is now valid, but no partner check has been made yet.
  EXPECT_EQ(CodeOf(Call("POST", "/api/v1/server-management/setup", SetupBody("de", false))),
            "setup.incomplete");

  const fixtures::Served checked = Call("POST", "/api/v1/server-management/partner",
                                        R"({"partner":)" + std::string(kPartner) + "}");
  EXPECT_EQ(checked.status, 200) << checked.body;
  EXPECT_EQ(checked.body,
            "{\"pharmacy\":{\"name\":\"Apotheke Nord\",\"street\":\"Hafenweg 1\","
            "\"logoPreviewDataUrl\":\"data:image/png;base64,AA\"}}\n");
  EXPECT_EQ(probes_, 1);
  // One second past the hour puts the check 3601 seconds back, just outside the window.
  f_.clock.Advance(std::chrono::hours(1) + std::chrono::seconds(1));
  const fixtures::Served late =
      Call("POST", "/api/v1/server-management/setup", SetupBody("de", false));
  EXPECT_EQ(late.status, 409) << late.body;
  EXPECT_EQ(CodeOf(late), "setup.incomplete");

  // A fresh check opens the window again. It is an ASSERT because the completion below cannot
  // succeed without it.
  ASSERT_EQ(Call("POST", "/api/v1/server-management/partner",
                 R"({"partner":)" + std::string(kPartner) + "}")
                .status,
            200);
  const fixtures::Served done =
      Call("POST", "/api/v1/server-management/setup", SetupBody("de", false));
  EXPECT_EQ(done.status, 201) << done.body;
  EXPECT_EQ(done.body, "{}\n");
  // The set-up body also goes to the partner route. Its extra keys do not matter, as both routes
  // refuse a completed installation before they decode the body.
  for (const char* path :
       {"/api/v1/server-management/partner", "/api/v1/server-management/setup"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(CodeOf(Call("POST", path, SetupBody("de", true))), "setup.already_completed");
  }
  SignIn();
}

// Sends demonstration bodies, which need no partner check, so the two requests differ in nothing
// but their timing.
TEST_F(ConsoleSetupTest, OfTwoRacingCompletionsOneWins) {
  ASSERT_TRUE(Console());
  // Both threads build their request first and then wait here for each other, so that they enter
  // the handler as close together as possible.
  std::latch start(2);
  int statuses[2] = {0, 0};
  std::vector<std::jthread> racers;
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop goes on changing its own. Each thread writes
    // its own slot, so the array needs no lock.
    racers.emplace_back([&, i] {
      httpx::Request r =
          fixtures::MakeRequest("POST", "/api/v1/server-management/setup",
                                {{"Content-Type", "application/json"}}, SetupBody("de", true));
      r.remote_addr.clear();
      start.arrive_and_wait();
      httpx::ResponseRecorder rec;
      Console()(rec, r);
      statuses[i] = rec.code();
    });
  }
  // Destroying a jthread joins it, so both statuses are written before they are read below.
  racers.clear();
  // Either thread may win; sorting puts 201 before 409 whichever it was.
  std::sort(std::begin(statuses), std::end(statuses));
  EXPECT_EQ(statuses[0], 201);
  EXPECT_EQ(statuses[1], 409);
  SignIn();
}

TEST_F(ConsoleSetupTest, TheNewPasswordIsCheckedBeforeTheCurrentOne) {
  CompleteDemo();
  SignIn();
  const auto change = [this](std::string_view current, std::string_view next) {
    return Call("POST", "/api/v1/server-management/password",
                R"({"currentPassword":")" + std::string(current) + R"(","newPassword":")" +
                    std::string(next) + "\"}");
  };
  struct Case {
    std::string name;
    std::string next;
    // The fault names the field "password", although the request's key is newPassword.
    std::string fields;
  };
  // The lengths lie one outside the limits of 12 and 256. The common password has 13 characters,
  // so it passes the length rule and is refused by the policy alone.
  const Case cases[] = {
      {"11 characters", std::string(11, 'k'), "password:validation.too_short"},
      {"257 characters", std::string(257, 'k'), "password:validation.too_long"},
      {"a common password", "Passwort 1234", "password:auth.password_policy_violated"},
  };
  // Refused before the wrong current password is looked at, and never
  // counted: far more than five of them leave the bucket open.
  for (int round = 0; round < 3; ++round) {
    // Three rounds of three cases make nine refusals, all sent with a wrong current password.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const fixtures::Served refused = change("wrong current", c.next);
      EXPECT_EQ(refused.status, 422) << refused.body;
      EXPECT_EQ(FieldsOf(refused.body), std::vector<std::string>{c.fields});
    }
  }
  const fixtures::Served short_one = change("wrong current", std::string(11, 'k'));
  EXPECT_NE(short_one.body.find(R"("minLength":12)"), std::string::npos) << short_one.body;
  const fixtures::Served long_one = change("wrong current", std::string(257, 'k'));
  EXPECT_NE(long_one.body.find(R"("maxLength":256)"), std::string::npos) << long_one.body;
  // 256 characters pass the rules; the wrong current password then counts.
  const fixtures::Served wrong = change("wrong current", std::string(256, 'k'));
  // A 401 in place of 422 shows that the new password passed and the current one was looked at.
  EXPECT_EQ(wrong.status, 401) << wrong.body;
  EXPECT_EQ(CodeOf(wrong), "auth.invalid_credentials");

  const std::string next = "Neue Kräuter am Hafen";
  const fixtures::Served changed = change(kAdminPassword, next);
  EXPECT_EQ(changed.status, 204) << changed.body;
  // Max-Age=0 makes the browser drop the session cookie.
  EXPECT_NE(changed.header.Get("Set-Cookie").find("Max-Age=0"), std::string::npos);
  // Every session ended with the change.
  EXPECT_EQ(Call("GET", "/api/v1/server-management/session-policy").status, 401);
  // The old password must fail and the new one must work; the sign-in below also shows that the
  // earlier wrong tries did not close the bucket.
  const fixtures::Served old_password =
      Call("POST", "/api/v1/server-management/login",
           R"({"username":"admin","password":")" + std::string(kAdminPassword) + "\"}");
  EXPECT_EQ(old_password.status, 401);
  EXPECT_EQ(Call("POST", "/api/v1/server-management/login",
                 R"({"username":"admin","password":")" + next + "\"}")
                .status,
            204);
}

}  // namespace
}  // namespace kalvento::httpapi::console
