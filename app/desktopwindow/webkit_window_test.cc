// The desktop edition's window on the fixture's virtual display: the set-up
// file chooser through the window's own dialog, and the desktop's start
// (the workstation handler with the embedded web application) shown in it.

#include "app/desktopwindow/webkit_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/apptest/startup_test_support.h"
#include "app/apptest/test_support.h"
#include "app/desktop/desktop_start.h"
#include "app/desktopwindow/desktop_window_test_support.h"
#include "app/installation/native_installation.h"
#include "app/startup/bootstrap_startup.h"
#include "internal/kernel/config/config.h"
#include "internal/kernel/config/lookup.h"
#include "internal/kernel/keyvault/keyvault.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/ossl/secret.h"
#include "internal/protocols/webview/webviewtest/driver.h"
#include "internal/services/startup/key_provider.h"
#include "internal/services/startup/runtime_overlay.h"

namespace kalvento::app::desktopwindow {
namespace {

using webview::WebViewWindow;
using webview::webviewtest::Driver;

constexpr std::string_view kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Probe</title></head>
<body><h1>Kalvento probe</h1></body></html>)html";

using webview::webviewtest::ChooseFile;
using webview::webviewtest::OnFileChooser;

}  // namespace

void Drive(WebViewWindow& view, const std::function<void()>& run,
           const std::function<void(Driver&, const ctx::Context&)>& scenario) {
  std::jthread driving([&] {
    auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(90));
    struct QuitAtEnd {
      WebViewWindow& w;
      ~QuitAtEnd() { w.Quit(ctx::Background()); }
    } quit_at_end{view};
    if (!view.AwaitShown(c)) {
      ADD_FAILURE() << "the window was not shown";
      return;
    }
    Driver driver(view);
    scenario(driver, c);
    cancel();
  });
  run();
}

desktop::DesktopStart PendingDesktop(const std::string& home, const logx::Logger& logger) {
  const std::string vault_dir = home + "/vault";
  std::filesystem::create_directories(vault_dir);
  auto vault = keyvault::Open(vault_dir, "desktop");
  EXPECT_TRUE(vault);
  if (vault) {
    EXPECT_TRUE(keyvault::Load(vault->get(), /*create=*/true));
  }
  const config::Lookup settings =
      config::MapLookup({{"KALVENTO_KEY_PROVIDER", "os"},
                         {"KALVENTO_KEY_VAULT_DIR", vault_dir},
                         {"KALVENTO_DEPLOYMENT", "desktop"},
                         {"KALVENTO_BOOTSTRAP_DIR", home + "/installation"},
                         {"KALVENTO_DATA_DIR", home + "/workstation"},
                         {"KALVENTO_LOG_DIR", home + "/logs"}});
  const startup::InstalledSettingsLoader load = [settings](std::string_view) {
    return errs::Result<startup::InstalledSettings>(
        startup::InstalledSettings{.lookup = settings, .personal = true});
  };
  return desktop::DesktopStart{
      .load_config =
          [settings] {
            return startup::LoadConfiguredKeyWithRuntime(settings, startup::SystemVaultOpener(),
                                                         startup::ProtectedKeyLoader());
          },
      .installation =
          [load] {
            return installation::NativeDesktopSetupHandler(
                {.load = load,
                 .open = startup::SystemVaultOpener(),
                 .inspect_runtime = startup::InspectActivatedRuntime,
                 .config_from_profile = startup::ConfigFromRuntimeProfile});
          },
      .openers =
          [logger](const startup::Config& config) {
            return desktop::SystemOpeners(config, logger);
          }};
}

namespace {

class WebKitDesktopWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto used = webview::webviewtest::UseFixtureDisplay();
    ASSERT_TRUE(used) << used.error().Message();
    ASSERT_TRUE(webview::DisplayAvailable()) << "the fixture's display cannot be opened";
  }

  apptest::StartupHome home_;
  apptest::ScopedProcessHome process_{home_.home()};
};

TEST_F(WebKitDesktopWindowTest, TheSetupFileIsChosenInTheWindowsDialogOneAtATime) {
  const std::string file = home_.home() + "/kalvento-server-connection.json";
  std::ofstream(file) << R"({"format":"kalvento-server-connection"})";

  WebViewWindow view;
  WebKitDesktopWindow window(view);
  auto files = std::make_shared<nativesetup::SetupFiles>(window.Dialog());
  desktop::WindowOptions options;
  options.setup_files = files;
  const httpx::Handler page = [](httpx::ResponseWriter& w, httpx::Request&) {
    w.header().Set("Content-Type", "text/html; charset=utf-8");
    errs::Discard(w.Write(std::string(kPage)));
  };
  constexpr std::string_view kChoose =
      "window.choice = undefined;"
      "window.kalvento.nativesetup.SetupFiles.ChooseSetupFile().then("
      "  (v) => { window.choice = v; }, (e) => { window.choice = 'error:' + e; });"
      "return true;";
  Drive(
      view, [&] { EXPECT_TRUE(window.Run(options, page)); },
      [&](Driver& d, const ctx::Context& c) {
        ASSERT_TRUE(d.WaitUntil(c,
                                "return location.protocol === 'kalvento:' &&"
                                " document.readyState === 'complete';"));
        auto bound = d.Evaluate(c, "return Object.keys(window.kalvento.nativesetup);");
        EXPECT_EQ(bound ? *bound : bound.error().Message(), R"(["SetupFiles"])");
        // Chosen: the file's name and text; a second choice while the
        // dialog is open is refused.
        ASSERT_TRUE(d.Evaluate(c, std::string(kChoose)));
        ASSERT_TRUE(OnFileChooser(view, c, [](GtkFileChooserDialog* dialog) {
          return g_strcmp0(gtk_window_get_title(GTK_WINDOW(dialog)),
                           "Serververbindung auswählen") == 0;
        }));
        EXPECT_EQ(d.Evaluate(c,
                             "try { await window.kalvento.nativesetup.SetupFiles"
                             ".ChooseSetupFile(); return 'chosen'; } catch (e) { return e; }")
                      .value_or(""),
                  R"("resource.locked")");
        ASSERT_TRUE(ChooseFile(view, c, file));
        auto answered = d.WaitUntil(c, "return window.choice !== undefined;");
        ASSERT_TRUE(answered) << answered.error().Message();
        EXPECT_EQ(d.Evaluate(c, "const v = window.choice; return [v.canceled, v.name, v.contents];")
                      .value_or(""),
                  R"([false,"kalvento-server-connection.json",)"
                  R"("{\"format\":\"kalvento-server-connection\"}"])");
        // Cancelled: nothing chosen, and the chooser is free again.
        ASSERT_TRUE(d.Evaluate(c, std::string(kChoose)));
        ASSERT_TRUE(OnFileChooser(view, c, [](GtkFileChooserDialog* dialog) {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          return true;
        }));
        ASSERT_TRUE(d.WaitUntil(c, "return window.choice !== undefined;"));
        EXPECT_EQ(d.Evaluate(c, "return window.choice.canceled;").value_or(""), "true");
      });
  // Once the window has gone, the chooser answers at once.
  auto late = files->ChooseSetupFile(ctx::Background());
  ASSERT_FALSE(late);
  EXPECT_EQ(window::PageErrorText(late.error()), "internal.unavailable");
}

TEST_F(WebKitDesktopWindowTest, TheDesktopStartShowsTheWorkstationsStartPageInGerman) {
  // An active workstation of a demonstration whose server is out of reach:
  // the window still shows the embedded web application's start.
  config::Config inner;
  inner.master_key = ossl::SecretBytes(std::string(32, 'k'));
  inner.data_dir = home_.home() + "/workstation";
  startup::Config config(std::move(inner));
  ASSERT_TRUE(config.WithNetworkConnection(/*demo=*/true, "https://127.0.0.1:9", "",
                                           ossl::SecretBytes(std::string(43, 't')), 1 << 20));
  const logx::Logger logger = logx::Default();

  WebViewWindow view;
  WebKitDesktopWindow window(view);
  Drive(
      view,
      [&] {
        desktop::DesktopStart start{
            .load_config = [&] { return errs::Result<startup::Config>(config); },
            .installation = nullptr,
            .openers =
                [&](const startup::Config&) { return desktop::SystemOpeners(config, logger); }};
        auto ran =
            desktop::RunDesktop(ctx::Background(), std::move(start), window, "9.1.0-test", logger);
        EXPECT_TRUE(ran) << ran.error().Message();
      },
      [&](Driver& d, const ctx::Context& c) {
        auto shown = d.WaitUntil(c,
                                 "const a = document.querySelector('#app');"
                                 "return !!a && a.innerText.trim().length > 0 &&"
                                 " document.documentElement.lang === 'de' &&"
                                 " !!document.querySelector('input[type=password]');");
        ASSERT_TRUE(shown) << shown.error().Message();
        EXPECT_TRUE(d.Address(c).value_or("").starts_with("kalvento://kalvento.localhost/"));
        EXPECT_EQ(d.Evaluate(c, "return Object.keys(window.kalvento);").value_or(""),
                  R"(["nativesetup","events","frame"])");
        // The workstation answers its own status check: nobody is signed in.
        EXPECT_EQ(d.Evaluate(c,
                             "const r = await fetch('/api/v1/auth/device-status');"
                             "return [r.status, r.headers.get('Cache-Control')];")
                      .value_or(""),
                  R"([401,"no-store"])");
        // The screen of the fixture's display.
        view.OnWindowTask(
            [](_WebKitWebView*, _GtkWindow* top) { gtk_window_resize(top, 1280, 800); });
        ASSERT_TRUE(d.AtRest(c));
        EXPECT_TRUE(d.Snapshot(c, webview::webviewtest::ScreenshotPath("desktop-start-de.png")));
      });
}

TEST_F(WebKitDesktopWindowTest, APendingDesktopShowsItsPairingWithTheFileTheWindowChose) {
  const logx::Logger logger = logx::Default();
  desktop::DesktopStart start = PendingDesktop(home_.home(), logger);
  const std::string file = home_.home() + "/kalvento-server-connection.json";
  std::ofstream(file) << R"({"format":"kalvento-server-connection","version":1,)"
                         R"("origin":"https://127.0.0.1:17483","caCertificatePEM":)"
                         R"("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"})";
  // A file of another kind, chosen first by mistake.
  const std::string wrong = home_.home() + "/notizen.json";
  std::ofstream(wrong) << "Einkaufsliste: Milch, Brot\n";

  WebViewWindow view;
  WebKitDesktopWindow window(view);
  Drive(
      view,
      [&] {
        auto ran =
            desktop::RunDesktop(ctx::Background(), std::move(start), window, "9.1.0-test", logger);
        EXPECT_TRUE(ran) << ran.error().Message();
      },
      [&](Driver& d, const ctx::Context& c) {
        view.OnWindowTask(
            [](_WebKitWebView*, _GtkWindow* top) { gtk_window_resize(top, 1280, 800); });
        // The installation flow offers the pairing with a server.
        auto offered = d.WaitUntil(c,
                                   "return document.documentElement.lang === 'de' &&"
                                   " !!document.querySelector('[data-choice=network] button');");
        ASSERT_TRUE(offered) << offered.error().Message();
        ASSERT_TRUE(d.Evaluate(c,
                               "document.querySelector('[data-choice=network] button').click();"
                               " return true;"));
        // Its file is chosen in the window's own dialog.
        const std::string choose_button =
            "[...document.querySelectorAll('button')].find((b) =>"
            " b.innerText.includes('Datei'))";
        auto choosable = d.WaitUntil(c, "return !!" + choose_button + ";");
        ASSERT_TRUE(choosable) << choosable.error().Message();
        // The wrong file is refused with the reason, and nothing is taken.
        ASSERT_TRUE(d.Evaluate(c, choose_button + ".click(); return true;"));
        ASSERT_TRUE(ChooseFile(view, c, wrong));
        auto refused = d.WaitUntil(
            c, "return document.body.innerText.includes('keine Verbindungsdatei von Kalvento');");
        ASSERT_TRUE(refused) << refused.error().Message();
        EXPECT_EQ(
            d.Evaluate(c, "return document.body.innerText.includes('notizen.json');").value_or(""),
            "false");
        ASSERT_TRUE(d.AtRest(c));
        EXPECT_TRUE(
            d.Snapshot(c, webview::webviewtest::ScreenshotPath("desktop-wrong-file-de.png")));
        // The right one is then taken.
        auto again = d.WaitUntil(c, "return !!" + choose_button + ";");
        ASSERT_TRUE(again) << again.error().Message();
        ASSERT_TRUE(d.Evaluate(c, choose_button + ".click(); return true;"));
        ASSERT_TRUE(ChooseFile(view, c, file));
        auto chosen = d.WaitUntil(
            c, "return document.body.innerText.includes('kalvento-server-connection.json');");
        ASSERT_TRUE(chosen) << chosen.error().Message();
        ASSERT_TRUE(d.AtRest(c));
        EXPECT_TRUE(d.Snapshot(c, webview::webviewtest::ScreenshotPath("desktop-pairing-de.png")));
      });
}

}  // namespace
}  // namespace kalvento::app::desktopwindow
