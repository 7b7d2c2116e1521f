// The desktop's pairing end to end in its window: a demonstration server
// of its own (the network gate's server host on the test's database) and a
// fresh workstation on the fixture's display, paired through its
// installation view with the connection file the console exported (chosen
// in the window's dialog); the console approves, the view completes the
// pairing, the workstation opens in place and its sign-in reaches the
// server through the forwarder; its own balance and printer answer locally,
// a batch prints through the server, and its activity log notes the device.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/apptest/runtime_store_test_support.h"
#include "app/apptest/startup_test_support.h"
#include "app/desktopwindow/desktop_window_test_support.h"
#include "app/desktopwindow/webkit_window.h"
#include "internal/httpapi/networkserver/networkservertest/child.h"
#include "internal/protocols/webview/webviewtest/driver.h"

namespace kalvento::app::desktopwindow {

namespace {

namespace nst = httpapi::networkserver::networkservertest;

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

TEST_F(DesktopPairingWindowTest,
       TheInstallationViewPairsWithADemonstrationServerAndActivatesInPlace) {
  ::signal(SIGPIPE, SIG_IGN);
  std::filesystem::create_directories(dir_.Join("host"));
  auto server = std::make_unique<nst::Child>(
      KV_TESTHOST,
      std::vector<std::string>{"--database", URL(), "--dir", dir_.Join("host"), "--demo"},
      dir_.Join("host.log"));
  nst::Child& host = *server;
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
        const auto button = [](const std::string& label) {
          return "[...document.querySelectorAll('button')].find((b) => b.innerText.includes(" +
                 Literal(label) + ") && !b.disabled)";
        };
        const auto click = [&](const std::string& label) {
          auto found = d.WaitUntil(c, "return !!" + button(label) + ";");
          EXPECT_TRUE(found) << label << ": " << (found ? "" : found.error().Message());
          return found && d.Evaluate(c, button(label) + ".click(); return true;");
        };
        // The pairing form: the file chosen in the window's dialog (a
        // demonstration's, which needs no sign-in), this PC's name.
        ASSERT_TRUE(
            d.WaitUntil(c, "return !!document.querySelector('[data-choice=network] button');"));
        ASSERT_TRUE(d.Evaluate(c,
                               "document.querySelector('[data-choice=network] button').click();"
                               " return true;"));
        ASSERT_TRUE(click("Datei wählen"));
        ASSERT_TRUE(webview::webviewtest::ChooseFile(view, c, nst::Text(ready, "connection")));
        ASSERT_TRUE(d.WaitUntil(c, "return !!document.getElementById('pairing-device');"));
        ASSERT_TRUE(
            d.Evaluate(c,
                       "const i = document.getElementById('pairing-device');"
                       " i.value = 'Kasse Demo';"
                       " i.dispatchEvent(new Event('input', {bubbles: true})); return true;"));
        ASSERT_TRUE(click("Kopplung anfragen"));
        auto offered =
            d.WaitUntil(c, "return !!document.querySelector('[data-pairing-candidate]');");
        ASSERT_TRUE(offered) << offered.error().Message() << host.Log();

        // The console approves the candidate the page shows.
        auto polled = d.Evaluate(c, Fetch("/api/v1/installation/network/poll", "{}"));
        ASSERT_TRUE(polled);
        auto answer = jsonx::Parse(*polled);
        ASSERT_TRUE(answer && answer->array().size() == 2) << *polled;
        auto result = jsonx::Parse(answer->array()[1].text());
        ASSERT_TRUE(result) << *polled;
        const nst::Value* candidate = result->Find("candidate");
        ASSERT_NE(candidate, nullptr) << *polled;
        EXPECT_TRUE(nst::Bool(host.Ask(nst::StepOf("login")), "ok")) << host.Log();
        EXPECT_TRUE(nst::Bool(
            host.Ask(nst::StepOf("approve", {{"id", nst::Str(nst::Text(*candidate, "id"))}})),
            "ok"))
            << host.Log();
        // The page sees the approval and completes the pairing.
        ASSERT_TRUE(click("Stand abfragen"));
        ASSERT_TRUE(click("Kopplung abschließen"));

        // The page finds the workstation active and moves on to its
        // sign-in; signed in, the server answers through the forwarder.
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

        // The workstation's own devices answer here: a reading of its
        // balance and a test page on its printer (a demonstration's
        // simulators), then a batch printed through the server's network
        // printing, which a demonstration rehearses.
        auto weighed =
            d.Evaluate(c,
                       "const r = await fetch('/api/v1/scale/weight');"
                       " const v = await r.json(); return [r.status, v.ok, v.simulated];");
        EXPECT_EQ(weighed.value_or(""), "[200,true,true]");
        auto tested = d.Evaluate(c, Fetch("/api/v1/print/test", R"({"doctype":"label"})"));
        ASSERT_TRUE(tested);
        EXPECT_TRUE(tested->starts_with("[200,")) << *tested << host.Log();
        EXPECT_NE(tested->find(R"(\"printed\":true)"), std::string::npos) << *tested;
        auto listed = d.Evaluate(c,
                                 "const r = await fetch('/api/v1/orders?maxAgeDays=14');"
                                 " return (await r.json()).orders[0].orderNumber;");
        ASSERT_TRUE(listed) << listed.error().Message();
        const std::string batch = R"({"orderNumbers":[)" + *listed +
                                  R"(],"channel":"versand","documents":[{"doctype":"label",)"
                                  R"("copies":1}],"stationId":"","runId":"lauf-1"})";
        auto printed = d.Evaluate(c, Fetch("/api/v1/print/batch", batch));
        ASSERT_TRUE(printed);
        EXPECT_TRUE(printed->starts_with("[200,")) << *printed << host.Log();
        EXPECT_NE(printed->find(R"(\"simulated\":true)"), std::string::npos) << *printed;
        // The workstation's activity log names the local route and the
        // device the server knows the workstation by.
        std::string activity;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.home())) {
          if (entry.path().filename() != "activity.jsonl") continue;
          std::ifstream in(entry.path());
          std::stringstream lines;
          lines << in.rdbuf();
          activity += lines.str();
        }
        const std::size_t weighing = activity.find(R"("route":"GET /api/v1/scale/weight")");
        ASSERT_NE(weighing, std::string::npos) << activity;
        const std::size_t from = activity.rfind('\n', weighing);
        const std::size_t begin = from == std::string::npos ? 0 : from + 1;
        const std::string line = activity.substr(begin, activity.find('\n', weighing) - begin);
        EXPECT_NE(line.find("\"deviceId\":\""), std::string::npos) << line;

        // Without its server the workstation says its calls need it.
        server.reset();
        auto gone = d.Evaluate(c,
                               "const r = await fetch('/api/v1/orders?maxAgeDays=14');"
                               " return [r.status, (await r.json()).error.code];");
        EXPECT_EQ(gone.value_or(""), R"([503,"internal.unavailable"])");
      });
}

}  // namespace
}  // namespace kalvento::app::desktopwindow
