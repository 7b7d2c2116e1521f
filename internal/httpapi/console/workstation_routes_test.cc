/*
 * Drives the workstation routes through whole requests and checks status, error code and body.
 * Each test first brings the server to a set-up state, then signs in, as the routes need an
 * administrator's session. Workstations are enrolled directly through a registry that shares the
 * fixture's store and clock, so what it writes shows up in the served list. Time moves just when a
 * test advances that clock, and the exported document is whatever connection_ holds when the
 * request is made.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/httpapi/console/console_test_support.h"
#include "internal/services/network/networkpairing/networkpairing_test_support.h"
#include "internal/services/network/networkpairing/registry.h"

namespace kalvento::httpapi::console {
namespace {

using testing::CodeOf;

class ConsoleWorkstationsTest : public testing::ConsoleTest {
 protected:
  // A workstation of the demonstration pharmacy, enrolled through the
  // registry.
  networkpairing::Device Enrol(const std::string& id) {
    // Built over the same store and clock as the console's service; that shared store is the sole
    // link between this registry and the list under test.
    auto registry = networkpairing::Registry::New(st_.get(), f_.clock.Func(),
                                                  networkpairing::fixtures::CountingEntropy());
    EXPECT_TRUE(registry) << registry.error().Message();
    // Redeem needs the id and the code of the challenge issued here, so the order is fixed. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    auto challenge = (*registry)->Issue(ctx_, tenant::Demo());
    EXPECT_TRUE(challenge) << challenge.error().Message();
    auto device = (*registry)->Redeem(
        ctx_, tenant::Demo(), challenge->id, challenge->code,
        networkpairing::Device{.id = id, .instance_id = "inst-" + id, .name = "Kasse " + id},
        networkpairing::fixtures::Secret('a'));
    EXPECT_TRUE(device) << device.error().Message();
    return *device;
  }
  // Gives the first presence in the list, so a test using it should have one workstation. The 12
  // is the length of the searched text up to and including the opening quote: found at 40, the
  // value starts at 52, and a closing quote at 58 leaves 58 - 40 - 12 = 6 characters, "online".
  std::string Presence(const std::string& listed) {
    const std::size_t at = listed.find(R"("presence":")");
    if (at == std::string::npos) return "<none>";
    return listed.substr(at + 12, listed.find('"', at + 12) - at - 12);
  }
};

TEST_F(ConsoleWorkstationsTest, NoWorkstationsBeforeTheBinding) {
  // A partner installation stays unbound until its first workstation.
  ASSERT_EQ(Call("POST", "/api/v1/server-management/partner",
                 R"({"partner":{"apiKey":"k","interim":{"host":"https://dash.example",)"
                 R"("email":"a@example.org","password":"p"}}})")
                .status,
            200);
  // Setup chooses the password SignIn needs, so it has to come before the sign-in.
  ASSERT_EQ(Call("POST", "/api/v1/server-management/setup",
                 R"({"language":"de","partner":{"apiKey":"k","interim":{"host":)"
                 R"("https://dash.example","email":"a@example.org","password":"p"}},"password":")" +
                     std::string(testing::kAdminPassword) + "\"}")
                .status,
            201);
  SignIn();
  // Compared as a whole, trailing newline included: an empty list must be written as [] and
  // neither as null nor left out.
  EXPECT_EQ(Call("GET", "/api/v1/server-management/clients").body, "{\"clients\":[]}\n");
  EXPECT_EQ(Call("GET", "/api/v1/server-management/pairing-candidates").body,
            "{\"candidates\":[]}\n");
  EXPECT_NE(
      Call("GET", "/api/v1/server-management/state").body.find(R"("pharmacyBinding":"pending")"),
      std::string::npos);
}

// A workstation is unknown until it is first admitted, online for a while after that, then
// offline. Revoking it keeps it in the list.
TEST_F(ConsoleWorkstationsTest, PresenceAndRevocation) {
  CompleteDemo();
  SignIn();
  const networkpairing::Device device = Enrol("kasse-1");
  EXPECT_EQ(Presence(Call("GET", "/api/v1/server-management/clients").body), "unknown");
  auto admitted = service_->Clients()->Admit(ctx_, tenant::Demo(), device);
  ASSERT_TRUE(admitted) << admitted.error().Message();
  // The clock stands still between Admit and release, so it makes no difference here from which of
  // the two the presence is counted.
  admitted->release();
  f_.clock.Advance(std::chrono::seconds(4));
  EXPECT_EQ(Presence(Call("GET", "/api/v1/server-management/clients").body), "online");
  // Six seconds in all since the admission. With online at four, the test places the limit between
  // the two without fixing it exactly.
  f_.clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(Presence(Call("GET", "/api/v1/server-management/clients").body), "offline");

  // Admitted anew, and the clock is not advanced again, so the offline below comes from the
  // revocation and not from time passing.
  auto again = service_->Clients()->Admit(ctx_, tenant::Demo(), device);
  ASSERT_TRUE(again) << again.error().Message();
  again->release();
  // The refused body must leave the workstation paired; the next call then revokes it with 204.
  EXPECT_EQ(
      Call("POST", "/api/v1/server-management/clients/kasse-1/revoke", R"({"why":"x"})").status,
      400);
  EXPECT_EQ(Call("POST", "/api/v1/server-management/clients/kasse-1/revoke").status, 204);
  const std::string listed = Call("GET", "/api/v1/server-management/clients").body;
  EXPECT_EQ(Presence(listed), "offline") << listed;
  EXPECT_NE(listed.find(R"("revokedAt")"), std::string::npos) << listed;
  // No workstation with this id was ever enrolled.
  EXPECT_EQ(CodeOf(Call("POST", "/api/v1/server-management/clients/kasse-9/revoke")),
            "resource.not_found");
}

TEST_F(ConsoleWorkstationsTest, TheConnectionFileIsHandedOutOnlyWhenImportable) {
  CompleteDemo();
  SignIn();
  const fixtures::Served file = Call("GET", "/api/v1/server-management/connection");
  EXPECT_EQ(file.status, 200) << file.body;
  EXPECT_EQ(file.body, connection_);
  EXPECT_EQ(file.header.Get("Content-Disposition"),
            "attachment; filename=\"kalvento-server-connection.json\"");
  EXPECT_EQ(file.header.Get("Cache-Control"), "no-store");
  EXPECT_EQ(file.header.Get("Content-Type"), "application/json; charset=utf-8");
  struct Case {
    std::string name;
    std::string document;
  };
  // One case for each test of the document itself: empty, one byte over the cap (65535 letters and
  // two quotes make 65537), and JSON that breaks off.
  const Case cases[] = {
      {"empty", ""},
      {"65537 bytes", "\"" + std::string(65535, 'a') + "\""},
      {"not JSON", "{\"format\":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connection_ = c.document;
    const fixtures::Served refused = Call("GET", "/api/v1/server-management/connection");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(CodeOf(refused), "internal.unavailable");
  }
  // The boundary from the other side: 65534 letters and two quotes are exactly 65536 bytes, and a
  // lone JSON string is valid JSON.
  connection_ = "\"" + std::string(65534, 'a') + "\"";
  EXPECT_EQ(Call("GET", "/api/v1/server-management/connection").status, 200);
}

TEST_F(ConsoleWorkstationsTest, ApprovalFollowsThePairingBodyRules) {
  CompleteDemo();
  SignIn();
  struct Case {
    std::string name;
    std::string body;
    std::string content_type;
    int status;
    std::string code;
  };
  // The form body is refused for its media type before its text is parsed, hence 415 and not 400.
  // The oversized body has 8209 bytes, 8200 letters and 9 around them. The last case passes every
  // body rule, its charset parameter included, so its 403 comes from the approval itself.
  const Case cases[] = {
      {"a repeated member in another case", R"({"id":"x","ID":"y"})", "application/json", 400,
       "request.malformed_json"},
      {"an unknown member", R"({"id":"x","more":1})", "application/json", 400,
       "request.malformed_json"},
      {"no object", R"(["x"])", "application/json", 400, "request.malformed_json"},
      {"too large", R"({"id":")" + std::string(8200, 'a') + "\"}", "application/json", 413,
       "request.body_too_large"},
      {"not JSON", "id=x", "application/x-www-form-urlencoded", 415,
       "request.unsupported_media_type"},
      {"a malformed candidate", R"({"id":"not-a-candidate"})", "application/json; charset=utf-8",
       403, "authz.forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because the content type changes from case to case; the cookie carries the
    // session from SignIn.
    httpx::Request r = fixtures::MakeRequest(
        "POST", "/api/v1/server-management/pairing-approval",
        {{"Cookie", std::string(kCookieName) + "=" + cookie_}, {"Content-Type", c.content_type}},
        c.body);
    r.remote_addr.clear();
    const fixtures::Served s = Serve(r);
    EXPECT_EQ(s.status, c.status) << s.body;
    EXPECT_EQ(CodeOf(s), c.code);
  }
}

}  // namespace
}  // namespace kalvento::httpapi::console
