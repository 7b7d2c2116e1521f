// The composition root's settings, logo and device routes: served over the
// real store, the logo surface and the running balance.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/apptest/runtime_store_test_support.h"
#include "app/wiring/new_handler.h"
#include "internal/httpapi/test_support.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/setup/config.h"

namespace kalvento::app::wiring {
namespace {

// Calls the handler directly with built requests and a recorder, so no socket is opened. It plays
// the browser's part by sending the kept session cookie with each later call.
class ApiAdminWiringTest : public apptest::MigratedStoreTest {
 protected:
  // The answer's status and body; the session cookie is kept.
  std::string Do(const httpx::Handler& handler, std::string method, std::string_view target,
                 std::string body = "") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    if (!cookie_.empty()) headers.emplace_back("Cookie", cookie_);
    httpx::Request r = httpapi::fixtures::MakeRequest(std::move(method), target, std::move(headers),
                                                      std::move(body));
    r.host = "127.0.0.1";
    r.remote_addr = "127.0.0.1:4000";
    httpx::ResponseRecorder rec;
    handler(rec, r);
    // Only the name and value are sent back, so the attributes are cut at the first semicolon:
    // "kalvento_session=abc; Path=/" is kept as "kalvento_session=abc". Without a semicolon find
    // gives npos and the whole text is kept. A newer session cookie replaces the older one.
    for (const std::string& set : rec.result_header().Values("Set-Cookie")) {
      if (set.starts_with("kalvento_session=")) cookie_ = set.substr(0, set.find(';'));
    }
    // With the status in front, substr(0, 3) reads it alone and starts_with can check status and
    // body together.
    return std::to_string(rec.code()) + " " + rec.body();
  }

  std::string cookie_;
};

TEST_F(ApiAdminWiringTest, SettingsLogoAndDevicesAnswerOverTheStore) {
  auto built = NewHandler(Options{.config = RuntimeConfig()});
  ASSERT_TRUE(built) << built.error().Message();
  const httpx::Handler& h = built->handler;
  // Has to run before the login below, while no session cookie is held; afterwards the same route
  // would be asked with a session.
  EXPECT_EQ(Do(h, "GET", "/api/v1/devices").substr(0, 3), "401");
  // The demonstration set-up comes first because the login that follows uses the demo account.
  ASSERT_EQ(
      Do(h, "POST", "/api/v1/setup/complete", R"({"demo":true,"language":"de"})").substr(0, 3),
      "201");
  const std::string login =
      Do(h, "POST", "/api/v1/auth/login",
         R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"x"})");
  ASSERT_EQ(login.substr(0, 3), "200") << login;

  const std::string read = Do(h, "GET", "/api/v1/settings");
  EXPECT_TRUE(read.starts_with("200 {\"pharmacy\":")) << read;
  EXPECT_TRUE(read.ends_with(",\"partnerConnectionManaged\":false}\n")) << read;

  // No logo stored and none configured: the refresh asks for the URL (the
  // logo surface passes the fault by its code alone).
  const std::string logo = Do(h, "GET", "/api/v1/logo");
  EXPECT_TRUE(logo.starts_with("404 ")) << logo;
  EXPECT_NE(logo.find("resource.not_found"), std::string::npos) << logo;
  const std::string refresh = Do(h, "POST", "/api/v1/logo/refresh");
  EXPECT_TRUE(refresh.starts_with(R"(422 {"error":{"code":"validation.required",)")) << refresh;
  EXPECT_TRUE(Do(h, "GET", "/api/v1/logo").starts_with("404 ")) << "nothing stored by a refusal";

  // Only the printer is sent, yet the answer carries the scale as well, as an empty string.
  const std::string devices = Do(h, "PUT", "/api/v1/devices", R"({"printer":"Tresen"})");
  EXPECT_TRUE(devices.starts_with(R"(200 {"ok":true,"printer":"Tresen","scale":"",)")) << devices;
  // Closing explicitly lets a failed shutdown fail the test.
  EXPECT_TRUE(built->runtime->Close());
}

}  // namespace
}  // namespace kalvento::app::wiring
