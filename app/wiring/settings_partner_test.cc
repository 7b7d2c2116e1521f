// The settings page's tests of the saved partner access as the composition
// root wires them, asked over a real listener on 127.0.0.1: incomplete
// access sends nothing, and saved access aimed at a loopback address is
// refused by the pinned partner client before any request leaves.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/apptest/runtime_store_test_support.h"
#include "app/wiring/new_handler.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/setup/repository.h"

namespace kalvento::app::wiring {
namespace {

namespace shoptest = ::kalvento::integrations::shop::shoptest;
namespace st = httpx::servertest;

class IntakeSettingsPartnerTest : public apptest::MigratedStoreTest {
 protected:
  static st::Answer Exchange(st::RawClient& client, std::string_view method, std::string_view path,
                             std::string_view cookie, std::string_view body) {
    std::string request =
        std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) request += "Cookie: " + std::string(cookie) + "\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    EXPECT_TRUE(client.Send(request));
    return st::ReadAnswer(client);
  }
};

TEST_F(IntakeSettingsPartnerTest, TheSavedAccessIsTestedThroughThePinnedClient) {
  shoptest::Platform platform{shoptest::PlatformOptions{}};
  auto built = NewHandler(Options{.config = RuntimeConfig()});
  ASSERT_TRUE(built) << built.error().Message();
  httpx::ServerOptions so;
  so.handler = built->handler;
  so.runs_inline = built->runs_inline;
  st::TestServer server(std::move(so));
  st::RawClient client(server.port(), std::chrono::seconds(60));
  ASSERT_TRUE(client.connected());

  const st::Answer setup =
      Exchange(client, "POST", "/api/v1/setup/complete", "", R"({"demo":true,"language":"de"})");
  ASSERT_EQ(setup.status, 201) << setup.body;
  const st::Answer login =
      Exchange(client, "POST", "/api/v1/auth/login", "",
               R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"anything"})");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string set_cookie = login.Field("set-cookie").value_or("");
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  ASSERT_TRUE(cookie.starts_with("kalvento_session=")) << login.head;

  for (std::string_view path :
       {"/api/v1/settings/partner/test-api-key", "/api/v1/settings/partner/test-login"}) {
    SCOPED_TRACE(path);
    const st::Answer untested = Exchange(client, "POST", path, cookie, "");
    EXPECT_NE(untested.body.find(R"("code":"partner.not_configured")"), std::string::npos)
        << untested.status << " " << untested.body;
  }

  // Saved access to the platform, which listens on a loopback address.
  const std::string origin = "https://127.0.0.1:" + std::to_string(platform.port());
  const st::Answer saved =
      Exchange(client, "PATCH", "/api/v1/settings", cookie,
               R"({"vododedi":{"apiBase":")" + origin + R"(/partner-api/v1","partnerApiKey":")" +
                   std::string(shoptest::kKey) + R"("},"interim":{"url":")" + origin +
                   R"(","email":")" + std::string(shoptest::kDashboardEmail) + R"(","password":")" +
                   std::string(shoptest::kDashboardPassword) + R"("}})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  for (std::string_view path :
       {"/api/v1/settings/partner/test-api-key", "/api/v1/settings/partner/test-login"}) {
    SCOPED_TRACE(path);
    const st::Answer refused = Exchange(client, "POST", path, cookie, "");
    EXPECT_EQ(refused.status, 502) << refused.body;
    EXPECT_NE(refused.body.find(R"("code":"partner.unreachable")"), std::string::npos)
        << refused.body;
  }
  EXPECT_TRUE(platform.Requests().empty());

  built->runtime->StopBackground();
  EXPECT_TRUE(built->runtime->Close());
}

}  // namespace
}  // namespace kalvento::app::wiring
