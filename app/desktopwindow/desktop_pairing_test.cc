// The desktop's pairing end to end in its window: a demonstration server
// of its own (the network gate's server host on the test's database) and a
// fresh workstation on the fixture's display, whose page walks the pairing
// through the window's scheme with the connection file the console
// exported; the console approves, the desktop redeems and opens the
// workstation in place, and its start page then signs in at the server.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/apptest/runtime_store_test_support.h"
#include "app/apptest/startup_test_support.h"
#include "app/desktopwindow/desktop_window_test_support.h"
#include "app/desktopwindow/webkit_window.h"
#include "app/networkserver/networkservertest/child.h"
#include "app/webview/webviewtest/driver.h"

namespace kalvento::app::desktopwindow {

namespace {

namespace nst = networkserver::networkservertest;

// A JavaScript string literal of a text (JSON's form is one).
std::string Literal(const std::string& text) {
  return jsonx::Encode(nst::Str(text)).value_or("''");
}

// A page request through the window's scheme: [status, body text].
std::string Fetch(const std::string& path, const std::string& body) {
  return "const r = await fetch(" + Literal(path) +
         ", {method: 'POST', headers: {'Content-Type': 'application/json'}, body: " +
         Literal(body) + "}); return [r.status, await r.text()];";
}

class DesktopPairingWindowTest : public apptest::MigratedStoreTest {
 protected:
  static void SetUpTestSuite() {
    auto used = webview::webviewtest::UseFixtureDisplay();
    ASSERT_TRUE(used) << used.error().Message();
    ASSERT_TRUE(webview::DisplayAvailable()) << "the fixture's display cannot be opened";
  }
};

TEST_F(DesktopPairingWindowTest, TheWindowPairsWithADemonstrationServerAndActivatesInPlace) {
  ::signal(SIGPIPE, SIG_IGN);
  std::filesystem::create_directories(dir_.Join("host"));
  nst::Child host(
      KV_TESTHOST,
      std::vector<std::string>{"--database", URL(), "--dir", dir_.Join("host"), "--demo"},
      dir_.Join("host.log"));
  const nst::Value ready = host.Read(std::chrono::seconds(120));
  ASSERT_TRUE(nst::Bool(ready, "ready")) << host.Log();
  std::ifstream exported(nst::Text(ready, "connection"));
  std::stringstream connection;
  connection << exported.rdbuf();

  apptest::StartupHome home;
  apptest::ScopedProcessHome process(home.home());
  const logx::Logger logger = logx::Default();
  desktop::DesktopStart start = PendingDesktop(home.home(), logger);
  const std::string user = R"({"email":"demo@demo.kalvento.invalid","password":"x"})";

  webview::WebViewWindow view;
  WebKitDesktopWindow window(view);
  Drive(
      view,
      [&] {
        auto ran =
            desktop::RunDesktop(ctx::Background(), std::move(start), window, "9.1.0-test", logger);
        EXPECT_TRUE(ran) << ran.error().Message();
      },
      [&](webview::webviewtest::Driver& d, const ctx::Context& c) {
        ASSERT_TRUE(d.WaitUntil(c, "return !!document.querySelector('[data-choice=network]');"));
        const std::string begin = R"({"serverConnection":)" + Literal(connection.str()) +
                                  R"(,"deviceName":"Kasse Demo","user":)" + user + "}";
        auto begun = d.Evaluate(c, Fetch("/api/v1/installation/network/begin", begin));
        ASSERT_TRUE(begun) << begun.error().Message();
        auto answer = jsonx::Parse(*begun);
        ASSERT_TRUE(answer && answer->array().size() == 2) << *begun;
        ASSERT_TRUE(begun->starts_with("[200,")) << *begun << host.Log();
        auto result = jsonx::Parse(answer->array()[1].text());
        ASSERT_TRUE(result) << *begun;
        const nst::Value* candidate = result->Find("candidate");
        ASSERT_NE(candidate, nullptr) << *begun;

        EXPECT_TRUE(nst::Bool(host.Ask(nst::StepOf("login")), "ok")) << host.Log();
        EXPECT_TRUE(nst::Bool(
            host.Ask(nst::StepOf("approve", {{"id", nst::Str(nst::Text(*candidate, "id"))}})),
            "ok"))
            << host.Log();
        auto polled = d.Evaluate(c, Fetch("/api/v1/installation/network/poll", "{}"));
        ASSERT_TRUE(polled);
        EXPECT_NE(polled->find(R"(\"approved\":true)"), std::string::npos) << *polled;
        auto redeemed =
            d.Evaluate(c, Fetch("/api/v1/installation/network/redeem", R"({"user":)" + user + "}"));
        ASSERT_TRUE(redeemed);
        EXPECT_NE(redeemed->find("restart-required"), std::string::npos) << *redeemed;

        // Reloaded, the page finds the workstation active and shows its
        // sign-in; signed in, the server answers through the forwarder.
        ASSERT_TRUE(d.Evaluate(c, "location.reload(); return true;"));
        auto signin = d.WaitUntil(c,
                                  "return location.protocol === 'kalvento:' &&"
                                  " !!document.querySelector('input[type=password]') &&"
                                  " !document.querySelector('[data-choice]');");
        ASSERT_TRUE(signin) << signin.error().Message();
        auto login = d.Evaluate(c, Fetch("/api/v1/auth/login", user));
        ASSERT_TRUE(login);
        EXPECT_TRUE(login->starts_with("[200,")) << *login << host.Log();
        auto status =
            d.Evaluate(c, "const r = await fetch('/api/v1/auth/device-status'); return r.status;");
        EXPECT_EQ(status.value_or(""), "204");
      });
}

}  // namespace
}  // namespace kalvento::app::desktopwindow
