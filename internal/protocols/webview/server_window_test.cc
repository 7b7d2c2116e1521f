// The server program's own start with its window on the fixture's virtual
// display: a fresh home (its XDG directories), a database of the test's
// own, the real continuation and native server, the embedded web
// application served through the window's scheme, the bound objects and
// the quit prompt. The file dialogs are injected.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/apptest/native_installation_test_support.h"
#include "app/apptest/startup_test_support.h"
#include "app/server/server_start.h"
#include "app/startup/load_config.h"
#include "internal/kernel/config/lookup.h"
#include "internal/kernel/keyvault/keyvault.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/ossl/random.h"
#include "internal/protocols/webview/webview_window.h"
#include "internal/protocols/webview/webviewtest/driver.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/bootstrap/server_tls.h"
#include "internal/services/startup/key_provider.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::webview {
namespace {

namespace apptest = ::kalvento::app::apptest;
namespace server = ::kalvento::app::server;
namespace startup = ::kalvento::app::startup;
using webviewtest::Driver;
using webviewtest::ScreenshotPath;

bool MachineInstallationExists() {
  return std::filesystem::exists("/etc/kalvento/kalvento.env") ||
         std::filesystem::exists("/etc/kalvento/master.key") ||
         std::filesystem::exists("/var/lib/kalvento");
}

// A fresh home that the process's environment points into: the program's
// start reads the process environment.
class FreshHome {
 public:
  FreshHome() : process_(home_.home()) {}
  std::string Path(const std::string& name) const { return home_.home() + "/" + name; }

 private:
  apptest::StartupHome home_;
  apptest::ScopedProcessHome process_;
};

std::string FreePort() {
  auto probe = httpx::Listen("127.0.0.1:0");
  EXPECT_TRUE(probe);
  return probe ? probe->Addr().substr(probe->Addr().rfind(':') + 1) : "1";
}

// A JavaScript string literal of a text (JSON's form is one).
std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// A page request through the window's scheme: [status, body text].
std::string Fetch(const std::string& method, const std::string& path,
                  const std::string& body = "") {
  std::string script = "const r = await fetch(" + Literal(path) + ", {method: " + Literal(method);
  if (!body.empty()) {
    script += ", headers: {'Content-Type': 'application/json'}, body: " + Literal(body);
  }
  return script + "}); return [r.status, await r.text()];";
}

// A script expression: the element is in the page and shown.
std::string Shown(const std::string& selector) {
  return "(() => { const e = document.querySelector(" + Literal(selector) +
         "); return !!e && e.getClientRects().length > 0; })()";
}

// Where the page is and what it shows, for a failure's message.
std::string Showing(Driver& d, const ctx::Context& c) {
  return d
      .Evaluate(c,
                "return location.pathname + ': ' + "
                "document.body.innerText.replace(/\\s+/g, ' ').slice(0, 600);")
      .value_or("(the page does not answer)");
}

// A step's outcome; a failed one says where the page is and what it shows.
// The steps wait within bounds of their own, so the page still answers.
::testing::AssertionResult Did(Driver& d, const ctx::Context& c, const errs::Result<void>& step) {
  if (step) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << step.error().Message() << "\n" << Showing(d, c);
}

constexpr auto kStepBound = std::chrono::seconds(30);

// Waits until the element is shown and enabled, then runs `action` with it
// as `e` in the page.
errs::Result<void> Act(Driver& d, const ctx::Context& c, const std::string& selector,
                       const std::string& action) {
  const std::string element = "const e = document.querySelector(" + Literal(selector) + ");";
  auto [bounded, cancel] = ctx::WithTimeout(c, kStepBound);
  KV_TRY(d.WaitUntil(bounded,
                     element + "return !!e && e.getClientRects().length > 0 && !e.disabled;"));
  KV_TRY(d.Evaluate(bounded, element + action));
  return {};
}

// Waits within a step's bound until `body` answers true.
errs::Result<void> Await(Driver& d, const ctx::Context& c, const std::string& body) {
  auto [bounded, cancel] = ctx::WithTimeout(c, kStepBound);
  return d.WaitUntil(bounded, body);
}

errs::Result<void> Click(Driver& d, const ctx::Context& c, const std::string& selector) {
  return Act(d, c, selector, "e.click();");
}

// Types into a field as the views hear it: the value, then its input event.
errs::Result<void> Fill(Driver& d, const ctx::Context& c, const std::string& selector,
                        const std::string& value) {
  return Act(d, c, selector,
             "e.focus(); e.value = " + Literal(value) +
                 "; e.dispatchEvent(new Event('input', {bubbles: true}));"
                 "e.dispatchEvent(new Event('change', {bubbles: true}));");
}

errs::Result<void> Choose(Driver& d, const ctx::Context& c, const std::string& selector,
                          const std::string& value) {
  return Act(
      d, c, selector,
      "e.value = " + Literal(value) + "; e.dispatchEvent(new Event('change', {bubbles: true}));");
}

// Closes the notices of earlier steps and waits for the page's fonts and
// its finite animations and transitions, so that a snapshot shows the view
// itself at rest.
errs::Result<void> Settled(Driver& d, const ctx::Context& c) {
  KV_TRY(d.Evaluate(c,
                    "document.querySelectorAll('[data-sonner-toast] [data-close-button]')"
                    ".forEach((b) => b.click());"));
  KV_TRY(Await(d, c, "return !document.querySelector('[data-sonner-toast]');"));
  return d.AtRest(c);
}

class ServerWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto used = webviewtest::UseFixtureDisplay();
    ASSERT_TRUE(used) << used.error().Message();
    ASSERT_TRUE(DisplayAvailable()) << "the fixture's display cannot be opened";
  }
  void SetUp() override {
    if (MachineInstallationExists()) GTEST_SKIP() << "a machine-wide installation exists";
  }

  // Runs the program's start with the window on this task while `scenario`
  // drives it; the window is quit should the scenario end early.
  errs::Result<void> StartWith(WebViewWindow& w, server::ServerStartRecord record,
                               const std::function<void(Driver&, const ctx::Context&)>& scenario) {
    std::jthread driving([&] {
      auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(120));
      struct QuitAtEnd {
        WebViewWindow& w;
        bool armed = true;
        ~QuitAtEnd() {
          if (armed) w.Quit(ctx::Background());
        }
      } quit_at_end{w};
      if (!w.AwaitShown(c)) {
        ADD_FAILURE() << "the window was not shown";
        return;
      }
      Driver driver(w);
      scenario(driver, c);
      cancel();
    });
    return server::StartServer(std::move(record));
  }

  logx::ScopedDefaultCapture restore_default_;
};

TEST_F(ServerWindowTest, AFreshServerIsInstalledInItsWindowAndAsksBeforeItQuits) {
  apptest::NativeInstallDatabase db("t117w_");
  if (!db.Ready()) GTEST_SKIP() << "the test cluster's superuser login is not reachable";
  // The installation view names no schema owner: the runtime login prepares
  // a schema of its own name.
  db.AdminInDatabase("CREATE SCHEMA " + db.Runtime() + " AUTHORIZATION " + db.Runtime());
  FreshHome home;
  WebViewWindow w;
  server::ServerStartRecord record = server::ServerDependencies(w);
  const std::string saved_path = home.Path("saved-connection.json");
  int save_dialogs = 0;
  record.save_dialog = [&](const ctx::Context&, const window::SaveDialogOptions& options) {
    ++save_dialogs;
    EXPECT_EQ(options.default_filename, "kalvento-server-connection.json");
    return errs::Result<std::string>(saved_path);
  };

  // The backups' dialogs: saved here, and the same file chosen again.
  const std::string backup_path = home.Path("window-backup.dump");
  record.save_file = [&](const ctx::Context&, const server::FileDialogOptions& options) {
    EXPECT_EQ(options.default_file_name, "kalvento-backup.dump");
    return errs::Result<std::string>(backup_path);
  };
  record.open_file = [&](const ctx::Context&, const server::FileDialogOptions&) {
    return errs::Result<std::string>(backup_path);
  };

  const std::string port = FreePort();
  auto started = StartWith(w, std::move(record), [&](Driver& d, const ctx::Context& c) {
    // The web application's entry for a first launch, in German: the
    // installation view with the server's database fields.
    ASSERT_TRUE(Did(d, c,
                    Await(d, c,
                          "return " +
                              Shown("[data-card=\"server-installation\"] "
                                    "#installation-database-host") +
                              " && document.documentElement.lang === 'de';")));
    EXPECT_TRUE(d.Address(c).value_or("").starts_with("kalvento://kalvento.localhost/"));
    // Bound in their order.
    EXPECT_EQ(d.Evaluate(c, "return Object.keys(window.kalvento);").value_or(""),
              R"(["handoff","nativeconnection","nativebackup","app","events","frame"])");
    auto state = d.Evaluate(c, Fetch("GET", "/api/v1/setup/state"));
    ASSERT_TRUE(state) << state.error().Message();
    EXPECT_NE(state->find(R"(\"installationRequired\":true)"), std::string::npos) << *state;

    // The database step: the login, the databases it finds, the test's own
    // chosen, and the check.
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#installation-database-host", db.Host())));
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#installation-database-user", db.Runtime())));
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#installation-database-password", db.RuntimePassword())));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-database-discover]")));
    const std::string option = "[data-database-name] option[value=" + Literal(db.Name()) + "]";
    ASSERT_TRUE(
        Did(d, c, Await(d, c, "return !!document.querySelector(" + Literal(option) + ");")));
    ASSERT_TRUE(Did(d, c, Choose(d, c, "[data-database-name]", db.Name())));
    ASSERT_TRUE(Did(d, c, Settled(d, c)));
    EXPECT_TRUE(d.Snapshot(c, ScreenshotPath("window-installation-de.png")));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-database-next]")));

    // The network step: the listener on the test's free port; preparing it
    // activates the server in place and the view hands over to the console.
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#installation-listen", "127.0.0.1:" + port)));
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#installation-origin", "https://127.0.0.1:" + port)));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-installation-prepare]")));
    ASSERT_TRUE(Did(d, c, Await(d, c, "return location.pathname === '/server';")));

    // The console's first set-up: a permanent demonstration with a preset
    // and the administrator's password.
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-server-setup] [data-preset=\"shipping\"]")));
    ASSERT_TRUE(Did(d, c,
                    Act(d, c, "[data-demo-switch]",
                        "if (!e.checked) e.click();"
                        "if (!e.checked) throw new Error('the demonstration stays off');")));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-setup-next]")));
    const std::string password = "Kräutergarten am Markt";
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#server-password", password)));
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#server-confirmation", password)));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-setup-complete]")));

    // The set-up ends at the console's sign-in, which refuses a wrong
    // password and takes the right one; the session lives in the view's
    // cookies for our scheme.
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#server-sign-in-password", "Falsches Passwort")));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-console-sign-in] button[type=\"submit\"]")));
    EXPECT_TRUE(
        Did(d, c, Await(d, c, "return " + Shown("[data-console-sign-in] [role=\"alert\"]") + ";")));
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#server-sign-in-password", password)));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-console-sign-in] button[type=\"submit\"]")));
    ASSERT_TRUE(Did(d, c, Await(d, c, "return " + Shown("[data-console-nav]") + ";")));
    auto signed_in = d.Evaluate(c, Fetch("GET", "/api/v1/server-management/state"));
    ASSERT_TRUE(signed_in) << signed_in.error().Message();
    EXPECT_NE(signed_in->find(R"(\"authenticated\":true)"), std::string::npos) << *signed_in;
    ASSERT_TRUE(Did(d, c, Settled(d, c)));
    EXPECT_TRUE(d.Snapshot(c, ScreenshotPath("window-console-de.png")));

    // The connection file through its binding: the console's document,
    // written where the (injected) save dialog points.
    auto exported = d.Evaluate(c,
                               "const r = await fetch('/api/v1/server-management/connection');"
                               "return [r.status, await r.text()];");
    ASSERT_TRUE(exported) << exported.error().Message();
    auto listed = jsonx::Parse(*exported);
    ASSERT_TRUE(listed && listed->is_array() && listed->array().size() == 2u) << *exported;
    EXPECT_EQ(listed->array()[0].text(), "200") << *exported;
    const std::string document = listed->array()[1].text();
    auto saved = d.Evaluate(c,
                            "return await window.kalvento.nativeconnection.ConnectionFiles"
                            ".SaveConnectionFile(" +
                                Literal(document) + ");");
    ASSERT_TRUE(saved) << saved.error().Message();
    EXPECT_EQ(*saved, R"({"canceled":false})");
    EXPECT_EQ(save_dialogs, 1);
    auto parsed = bootstrap::ParseServerConnection(apptest::Slurp(saved_path), clock::Now());
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().Message());
    auto refused =
        d.Evaluate(c,
                   "try { await window.kalvento.nativeconnection.ConnectionFiles"
                   ".SaveConnectionFile('{}'); return 'saved'; } catch (e) { return e; }");
    EXPECT_EQ(refused.value_or(""), R"("request.invalid_parameter")");
    EXPECT_EQ(save_dialogs, 1) << "an invalid text is refused before any dialog";

    // A backup through its binding, written where the save dialog points;
    // chosen again, it checks as a backup of this installation.
    auto created = d.Evaluate(c, "return await window.kalvento.nativebackup.Backups.Create();");
    ASSERT_TRUE(created) << created.error().Message();
    EXPECT_NE(created->find(R"("available":true)"), std::string::npos) << *created;
    EXPECT_TRUE(std::filesystem::exists(backup_path));
    auto selected = d.Evaluate(c, "return await window.kalvento.nativebackup.Backups.Select();");
    ASSERT_TRUE(selected) << selected.error().Message();
    EXPECT_NE(selected->find(R"("phase":"selected")"), std::string::npos) << *selected;

    // Closing asks in the page first; cancelling keeps the window.
    const std::string dialog_open = "return !!document.querySelector('[data-server-quit-dialog]');";
    w.RequestClose();
    auto asked = d.WaitUntil(c, dialog_open);
    ASSERT_TRUE(asked) << asked.error().Message();
    // The running server names its online workstations: none yet.
    EXPECT_EQ(d.Evaluate(c,
                         "return document.querySelector('[data-server-quit-dialog]').innerText"
                         ".includes('Kein Arbeitsplatz ist verbunden.');")
                  .value_or(""),
              "true");
    ASSERT_TRUE(Did(d, c, Settled(d, c)));
    EXPECT_TRUE(d.Snapshot(c, ScreenshotPath("window-quit-dialog-de.png")));
    ASSERT_TRUE(d.Evaluate(c,
                           "[...document.querySelectorAll('[data-server-quit-dialog] button')]"
                           ".find((b) => !b.hasAttribute('data-server-quit-confirm')).click();"));
    ASSERT_TRUE(d.WaitUntil(c, "return !document.querySelector('[data-server-quit-dialog]');"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(d.Evaluate(c, "return 1;")) << "the window stays after a cancel";

    // The next close is a new request; confirming it quits the program.
    w.RequestClose();
    ASSERT_TRUE(d.WaitUntil(c, dialog_open));
    // Clicked once the script has answered: the click ends the window.
    ASSERT_TRUE(d.Evaluate(c,
                           "setTimeout(() => "
                           "document.querySelector('[data-server-quit-confirm]').click(), 50);"));
    bool open = true;
    while (open && !c.Done()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto [poll, end_poll] = ctx::WithTimeout(c, std::chrono::seconds(2));
      open = d.Evaluate(poll, "return 1;").has_value();
    }
    EXPECT_FALSE(open) << "the confirmed quit did not close the window";
  });
  EXPECT_TRUE(started) << started.error().Message();
}

TEST_F(ServerWindowTest, AnInstalledServerWithoutItsDatabaseShowsTheGermanPage) {
  FreshHome home;
  // The first launch prepares the user installation; its activation names a
  // database that is not there.
  auto first = startup::LoadNativeServerConfig();
  ASSERT_FALSE(first);
  auto settings = startup::LoadInstalledSettings("server");
  ASSERT_TRUE(settings) << settings.error().Message();
  const std::string bootstrap_dir =
      config::Get(settings->lookup, "KALVENTO_BOOTSTRAP_DIR").value_or("");
  auto vault = startup::SystemVaultOpener()(
      config::Get(settings->lookup, "KALVENTO_KEY_VAULT_DIR").value_or(""), "server");
  ASSERT_TRUE(vault) << vault.error().Message();
  auto key = keyvault::Load(vault->get(), /*create=*/false);
  ASSERT_TRUE(key) << key.error().Message();
  ASSERT_TRUE(keyvault::EnsurePrivateDirectory(bootstrap_dir));
  const std::string port = FreePort();
  auto listener = bootstrap::GenerateServerListener(
      "127.0.0.1:" + port, "https://127.0.0.1:" + port, clock::Now(), ossl::RandomBytes);
  ASSERT_TRUE(listener) << listener.error().Message();
  bootstrap::Profile profile;
  profile.version = 1;
  profile.role = "server";
  profile.postgres =
      bootstrap::PostgresConnection{"postgres://kalvento:secret@127.0.0.1:1/kalvento"};
  profile.listener = *listener;
  ASSERT_TRUE(bootstrap::PrepareActivation(bootstrap_dir, std::string(key->view()), profile));
  ASSERT_TRUE(bootstrap::CommitActivation(bootstrap_dir, std::string(key->view()), "server"));

  WebViewWindow w;
  auto started = StartWith(w, server::ServerDependencies(w), [&](Driver& d, const ctx::Context& c) {
    auto shown = d.WaitUntil(c,
                             "return document.readyState === 'complete' &&"
                             " document.body.innerText.includes("
                             "'Die konfigurierte PostgreSQL-Datenbank ist nicht vorhanden');");
    ASSERT_TRUE(shown) << shown.error().Message();
    // Nothing is bound but the hand-off flag.
    EXPECT_EQ(d.Evaluate(c, "return Object.keys(window.kalvento).sort();").value_or(""),
              R"(["events","frame","handoff"])");
    EXPECT_TRUE(d.Snapshot(c, ScreenshotPath("window-db-unavailable-de.png")));
    // Nothing to ask: the close closes.
    w.RequestClose();
  });
  EXPECT_TRUE(started) << started.error().Message();
}

}  // namespace
}  // namespace kalvento::webview
