// The composition root's balance: the scale routes answer over the running
// balance, and a balance that cannot be opened leaves the server running
// without one. The settings, logo and device routes over the store, the
// logo surface and the running balance.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/wiring/handler_test_support.h"
#include "app/wiring/new_handler.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/setup/config.h"

namespace kalvento::app::wiring {
namespace {

class BalanceRuntimeWiringTest : public testing::HandlerSessionTest {};

TEST_F(BalanceRuntimeWiringTest, TheScaleRoutesAnswerOverTheBalanceTheEnvironmentChooses) {
  struct Case {
    std::string name;
    std::string mode;
    // Gives the configuration a server listener, which makes it a native server's.
    bool native = false;
    std::string status;
    // The error lines expected from the app itself; empty unless opening the balance fails.
    std::vector<std::string> logged{};
  };
  // The native case asks for the simulated balance as well, yet answers as if none were
  // configured: being a native server outweighs the mode.
  const std::vector<Case> cases = {
      {"the simulated balance", "simulated", false,
       "200 {\"commands\":[\"tare\",\"zero\"],\"ok\":true,\"connected\":false,"
       "\"simulated\":true}\n"},
      {"a native server's balances are its workstations'", "simulated", true,
       "200 {\"ok\":false,\"code\":\"scale.agent_not_configured\",\"connected\":false,"
       "\"simulated\":false}\n"},
      {"a balance that cannot be opened",
       "usb",
       false,
       "200 {\"ok\":false,\"code\":\"scale.agent_not_configured\",\"connected\":false,"
       "\"simulated\":false}\n",
       {R"(level=ERROR msg="app: the configured balance could not be opened" )"
        R"(error="app: \"usb\" is not a balance this server can open")"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A copy for each case, changed before it is wrapped, so one case's modes do not carry over to
    // the next.
    config::Config inner = RuntimeConfig().Inner();
    inner.integrations.scale.mode = c.mode;
    inner.integrations.printing.mode = "simulated";
    startup::Config config(std::move(inner));
    if (c.native) config.SetNativeServer(bootstrap::ServerListener{});
    // Captures from the error level up, so informational lines stay out of the comparison below.
    auto log = std::make_shared<logx::CaptureHandler>(logx::Level::kError);
    auto built = NewHandler(Options{.config = config, .logger = logx::Logger(log)});
    // Holds for the "usb" case too: a balance that cannot be opened is logged and does not fail
    // the building of the handler.
    ASSERT_TRUE(built) << built.error().Message();
    // Nor does a native server open the printers: they are its workstations'.
    EXPECT_EQ(built->printing.simulated, !c.native);
    const httpx::Handler& h = built->handler;
    // The set-up is completed only once. The store outlasts each handler, so the later cases sign
    // in to the demo account that the first case left there.
    if (i == 0) {
      ASSERT_EQ(
          Do(h, "POST", "/api/v1/setup/complete", R"({"demo":true,"language":"de"})").substr(0, 3),
          "201");
    }
    // Drops the session of the handler before, so that each handler is asked with a cookie from
    // its own login.
    cookie_.clear();
    const std::string login =
        Do(h, "POST", "/api/v1/auth/login",
           R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"x"})");
    ASSERT_EQ(login.substr(0, 3), "200") << login;
    // The status is 200 in every case; a missing balance shows in "ok":false and the code, so the
    // whole body has to be compared.
    EXPECT_EQ(Do(h, "GET", "/api/v1/scale"), c.status);
    std::vector<std::string> balance_lines;
    for (const std::string& line : log->Lines()) {
      // Keeps only lines whose message begins with "app: ", so an error logged by another part of
      // the handler does not upset the case.
      if (line.find("msg=\"app: ") != std::string::npos) balance_lines.push_back(line);
    }
    EXPECT_EQ(balance_lines, c.logged);
    // Closed before the next round builds another handler over the same store.
    EXPECT_TRUE(built->runtime->Close());
  }
}

// The administration routes of the same handler.
class ApiAdminWiringTest : public BalanceRuntimeWiringTest {};

TEST_F(ApiAdminWiringTest, SettingsLogoAndDevicesAnswerOverTheStore) {
  auto built = NewHandler(Options{.config = RuntimeConfig()});
  ASSERT_TRUE(built) << built.error().Message();
  const httpx::Handler& h = built->handler;
  // Asked before any login, so the refusal is for the missing session. Moved below the login, it
  // would no longer show that.
  EXPECT_EQ(Do(h, "GET", "/api/v1/devices").substr(0, 3), "401");
  ASSERT_EQ(
      Do(h, "POST", "/api/v1/setup/complete", R"({"demo":true,"language":"de"})").substr(0, 3),
      "201");
  const std::string login =
      Do(h, "POST", "/api/v1/auth/login",
         R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"x"})");
  ASSERT_EQ(login.substr(0, 3), "200") << login;

  const std::string read = Do(h, "GET", "/api/v1/settings");
  EXPECT_TRUE(read.starts_with("200 {\"pharmacy\":")) << read;
  // Only the two ends of the body are checked, which leaves the settings between them free to
  // change; the closing newline is part of the answer.
  EXPECT_TRUE(read.ends_with(",\"partnerConnectionManaged\":false}\n")) << read;

  // No logo stored and none configured: the refresh asks for the URL (the
  // logo surface passes the fault by its code alone).
  const std::string logo = Do(h, "GET", "/api/v1/logo");
  EXPECT_TRUE(logo.starts_with("404 ")) << logo;
  // The status alone could also come from an unknown route, so the code in the body is checked
  // too.
  EXPECT_NE(logo.find("resource.not_found"), std::string::npos) << logo;
  const std::string refresh = Do(h, "POST", "/api/v1/logo/refresh");
  EXPECT_TRUE(refresh.starts_with(R"(422 {"error":{"code":"validation.required",)")) << refresh;
  EXPECT_TRUE(Do(h, "GET", "/api/v1/logo").starts_with("404 ")) << "nothing stored by a refusal";

  // The body leaves the scale out, and the answer still names it, as an empty string.
  const std::string devices = Do(h, "PUT", "/api/v1/devices", R"({"printer":"Tresen"})");
  EXPECT_TRUE(devices.starts_with(R"(200 {"ok":true,"printer":"Tresen","scale":"",)")) << devices;
  EXPECT_TRUE(built->runtime->Close());
}

}  // namespace
}  // namespace kalvento::app::wiring
