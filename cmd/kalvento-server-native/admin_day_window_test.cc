// The administrator's day on the real programs, on the fixture's virtual
// display: the server program's own start in its window on a fresh home
// and a database of its own installs the server through the installation
// view, runs the console's first set-up, visits every section of the
// console, makes a backup on the server and saves one to a file through the
// window's dialog (the program still serving afterwards), restores that
// file and quits, starts again on the restored data and saves the
// connection file. Then the workstation program, kalvento-desktop-native on
// a fresh home of its own, pairs through its own installation view with
// that file (chosen in the window's dialog), the console approves, the
// workstation signs in, lists the pharmacy's orders and prints on its own
// printer, while the console's open list of workstations shows it online
// with its version, and gone once its program has ended. Every page is watched: a console error, an
// uncaught failure or a control outside the 1280×800 screen fails the test.
//
// The workstation program runs as a process of its own, serving its window's
// handler on a loopback address; its window here is the desktop edition's
// window (its web view and its set-up file chooser) over that handler, run
// on the server window's task beside the server's window.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/apptest/native_installation_test_support.h"
#include "app/apptest/startup_test_support.h"
#include "app/desktopwindow/webkit_window.h"
#include "app/nativesetup/setup_files.h"
#include "app/server/server_start.h"
#include "internal/httpapi/networkserver/networkservertest/child.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/protocols/webview/webview_window.h"
#include "internal/protocols/webview/webviewtest/driver.h"
#include "internal/protocols/webview/webviewtest/page_steps.h"
#include "internal/services/bootstrap/connection_document.h"

namespace kalvento::servernative {
namespace {

namespace apptest = ::kalvento::app::apptest;
namespace nst = ::kalvento::httpapi::networkserver::networkservertest;
namespace server = ::kalvento::app::server;
using webview::WebViewWindow;
using webview::webviewtest::Await;
using webview::webviewtest::ButtonLabelled;
using webview::webviewtest::Choose;
using webview::webviewtest::ChooseFile;
using webview::webviewtest::Click;
using webview::webviewtest::ClickLabelled;
using webview::webviewtest::Did;
using webview::webviewtest::Driver;
using webview::webviewtest::Fetch;
using webview::webviewtest::Fill;
using webview::webviewtest::Literal;
using webview::webviewtest::ScreenshotPath;
using webview::webviewtest::Settled;
using webview::webviewtest::Shown;

constexpr std::string_view kPassword = "Kräutergarten am Markt";
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

bool MachineInstallationExists() {
  return std::filesystem::exists("/etc/kalvento/kalvento.env") ||
         std::filesystem::exists("/etc/kalvento/master.key") ||
         std::filesystem::exists("/var/lib/kalvento");
}

std::string FreePort() {
  auto probe = httpx::Listen("127.0.0.1:0");
  EXPECT_TRUE(probe);
  return probe ? probe->Addr().substr(probe->Addr().rfind(':') + 1) : "1";
}

// What the page said of itself since it was loaded: console errors and
// uncaught failures, recorded by a watch that this script sets on a page
// that has none yet (so it is set again after every load).
constexpr const char* kWatch = R"js(
if (!window.__kvSeen) {
  const seen = [];
  window.__kvSeen = seen;
  const keep = (kind, args) => seen.push(kind + ': ' + args.map((a) => String(a)).join(' '));
  const error = console.error.bind(console);
  console.error = (...args) => { keep('console.error', args); error(...args); };
  window.addEventListener('error', (e) => keep('error', [e.message]));
  window.addEventListener('unhandledrejection', (e) => keep('unhandled rejection', [e.reason]));
}
return window.__kvSeen;
)js";

// The controls a person cannot reach on the screen: shown, but beyond its
// left or right edge (or the page wider than the screen).
constexpr const char* kOutside = R"js(
const width = Math.min(window.innerWidth, %WIDTH%);
const out = [...document.querySelectorAll('button, input, select, textarea, a[href], [role=button]')]
  .filter((e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden')
  .filter((e) => { const r = e.getBoundingClientRect(); return r.left < -0.5 || r.right > width + 0.5; })
  .map((e) => (e.innerText || e.getAttribute('aria-label') || e.id || e.name || e.tagName).trim().slice(0, 40));
if (document.documentElement.scrollWidth > width + 1) out.push('the page is ' + document.documentElement.scrollWidth + ' px wide');
return out;
)js";

// Checks the page as a person meets it: nothing it said, nothing out of reach.
void Looked(Driver& d, const ctx::Context& c, const std::string& where) {
  SCOPED_TRACE(where);
  auto seen = d.Evaluate(c, kWatch);
  EXPECT_EQ(seen.value_or(seen ? "" : seen.error().Message()), "[]");
  std::string outside = kOutside;
  outside.replace(outside.find("%WIDTH%"), 7, std::to_string(kScreenWidth));
  auto cut = d.Evaluate(c, outside);
  EXPECT_EQ(cut.value_or(cut ? "" : cut.error().Message()), "[]");
}

// The window as large as the screen, as a window manager keeps it on one:
// the virtual display has none.
void FitToScreen(WebViewWindow& w) {
  w.OnWindowTask([](_WebKitWebView*, _GtkWindow* top) {
    gtk_window_resize(GTK_WINDOW(top), kScreenWidth, kScreenHeight);
    gtk_window_move(GTK_WINDOW(top), 0, 0);
  });
}

// Whether something accepts connections on the address.
bool Listening(const std::string& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return connected;
}

// The request forwarded to the workstation program's loopback address,
// with the headers a page sends (the window's own, such as its origin,
// stay with the window).
httpx::Handler ForwardTo(std::string address) {
  return [address = std::move(address)](httpx::ResponseWriter& w, httpx::Request& r) {
    std::optional<std::string> body;
    if (r.body) body = httpx::ReadAll(*r.body).value_or("");
    std::string target = r.url.EscapedPath();
    if (!r.url.raw_query.empty()) target += "?" + r.url.raw_query;
    auto request = httpx::NewClientRequest(r.method, "http://" + address + target, std::move(body));
    if (!request) {
      w.WriteHeader(502);
      return;
    }
    for (const std::string_view name :
         {"Content-Type", "Accept", "Accept-Language", "X-Kalvento-Background"}) {
      if (r.header.Has(name)) request->header.Set(name, r.header.Get(name));
    }
    const httpx::Client client;
    auto answer = client.Do(r.context, std::move(*request));
    if (!answer) {
      w.WriteHeader(502);
      return;
    }
    for (const auto& field : answer->header.fields()) {
      if (field.first == "Content-Length" || field.first == "Transfer-Encoding" ||
          field.first == "Connection") {
        continue;
      }
      w.header().Add(field.first, field.second);
    }
    w.WriteHeader(answer->status);
    char buffer[16384];
    while (true) {
      auto n = answer->body->Read(buffer);
      if (!n || *n == 0) break;
      if (!w.Write(std::string_view(buffer, *n))) break;
    }
  };
}

class AdminDayWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto used = webview::webviewtest::UseFixtureDisplay();
    ASSERT_TRUE(used) << used.error().Message();
    ASSERT_TRUE(webview::DisplayAvailable()) << "the fixture's display cannot be opened";
  }
  void SetUp() override {
    if (MachineInstallationExists()) GTEST_SKIP() << "a machine-wide installation exists";
  }

  // The server program's start with its window on this task while
  // `scenario` drives it; the window is quit should the scenario end early.
  static errs::Result<void> Run(WebViewWindow& w,
                                const std::function<void(Driver&, const ctx::Context&)>& scenario) {
    std::jthread driving([&] {
      auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(300));
      struct QuitAtEnd {
        WebViewWindow& w;
        ~QuitAtEnd() { w.Quit(ctx::Background()); }
      } quit_at_end{w};
      if (!w.AwaitShown(c)) {
        ADD_FAILURE() << "the window was not shown";
        return;
      }
      FitToScreen(w);
      Driver driver(w);
      scenario(driver, c);
      cancel();
    });
    return server::StartServer(server::ServerDependencies(w));
  }

  // Signs in to the console with the administrator's password.
  static void SignIn(Driver& d, const ctx::Context& c) {
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#server-sign-in-password", std::string(kPassword))));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-console-sign-in] button[type=\"submit\"]")));
    ASSERT_TRUE(Did(d, c, Await(d, c, "return " + Shown("[data-console-nav]") + ";")));
  }
  // A fresh installation through the window's installation view on the
  // database, listening on the port; then the console's first set-up (a
  // permanent demonstration with a preset and the administrator's
  // password) and its sign-in.
  static void InstallAndSignIn(Driver& d, const ctx::Context& c, apptest::NativeInstallDatabase& db,
                               const std::string& port) {
    ASSERT_TRUE(Did(d, c,
                    Await(d, c,
                          "return " +
                              Shown("[data-card=\"server-installation\"] "
                                    "#installation-database-host") +
                              " && document.documentElement.lang === 'de';")));
    Looked(d, c, "the installation view");
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#installation-database-host", db.Host())));
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#installation-database-user", db.Runtime())));
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#installation-database-password", db.RuntimePassword())));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-database-discover]")));
    const std::string option = "[data-database-name] option[value=" + Literal(db.Name()) + "]";
    ASSERT_TRUE(
        Did(d, c, Await(d, c, "return !!document.querySelector(" + Literal(option) + ");")));
    // The server's maintenance database is offered only with its note.
    EXPECT_EQ(d.Evaluate(c,
                         "return document.querySelector('[data-database-name] "
                         "option[value=postgres]')?.dataset.databaseUse;")
                  .value_or(""),
              "\"maintenance\"");
    ASSERT_TRUE(Did(d, c, Choose(d, c, "[data-database-name]", db.Name())));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-database-next]")));
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#installation-listen", "127.0.0.1:" + port)));
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#installation-origin", "https://127.0.0.1:" + port)));
    Looked(d, c, "the network step");
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-installation-prepare]")));
    ASSERT_TRUE(Did(d, c, Await(d, c, "return location.pathname === '/server';")));

    // The first set-up: a permanent demonstration with a preset, and the
    // administrator's password; then the console's sign-in.
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-server-setup] [data-preset=\"shipping\"]")));
    ASSERT_TRUE(Did(d, c,
                    webview::webviewtest::Act(
                        d, c, "[data-demo-switch]",
                        "if (!e.checked) e.click();"
                        "if (!e.checked) throw new Error('the demonstration stays off');")));
    Looked(d, c, "the first set-up");
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-setup-next]")));
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#server-password", std::string(kPassword))));
    ASSERT_TRUE(Did(d, c, Fill(d, c, "#server-confirmation", std::string(kPassword))));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-setup-complete]")));
    SignIn(d, c);
  }
  // Opens a section of the console and waits until it is the current one.
  static errs::Result<void> Section(Driver& d, const ctx::Context& c, const std::string& key) {
    KV_TRY(Click(d, c, "[data-console-nav] [data-section=\"" + key + "\"]"));
    return Await(d, c,
                 "return document.querySelector('[data-section=\"" + key +
                     "\"]').getAttribute('aria-current') === 'page';");
  }

  logx::ScopedDefaultCapture restore_default_;
};

TEST_F(AdminDayWindowTest, TheAdministratorsDay) {
  apptest::NativeInstallDatabase db("t130a_");
  if (!db.Ready()) GTEST_SKIP() << "the test cluster's superuser login is not reachable";
  // The installation view names no schema owner: the runtime login
  // prepares a schema of its own name.
  db.AdminInDatabase("CREATE SCHEMA " + db.Runtime() + " AUTHORIZATION " + db.Runtime());
  // The empty database a restore goes into, prepared by its owner login.
  apptest::NativeInstallDatabase spare("t130r_");
  ASSERT_TRUE(spare.Ready());
  apptest::StartupHome home;
  apptest::ScopedProcessHome process(home.home());
  // The files sit in the home folder, where the window's dialogs open.
  const std::string files = home.home();
  const std::string backup_file = files + "/kalvento-backup.dump";
  const std::string connection_file = files + "/kalvento-server-connection.json";
  const std::string port = FreePort();
  const std::string sections_dir = home.home() + "/sections";
  std::filesystem::create_directories(sections_dir);

  // The first start: a fresh installation through the window.
  {
    WebViewWindow w;
    auto ran = Run(w, [&](Driver& d, const ctx::Context& c) {
      InstallAndSignIn(d, c, db, port);
      if (HasFailure()) return;

      // Every section of the console, each looked at and pictured.
      auto keys = d.Evaluate(c,
                             "return [...document.querySelectorAll('[data-console-nav] "
                             "[data-section]')].map((b) => b.dataset.section)"
                             ".filter((k) => k !== 'recovery');");
      ASSERT_TRUE(keys) << keys.error().Message();
      auto listed = jsonx::Parse(*keys);
      ASSERT_TRUE(listed && listed->is_array() && !listed->array().empty()) << *keys;
      std::vector<std::string> pictures;
      for (const jsonx::Value& key : listed->array()) {
        ASSERT_TRUE(Did(d, c, Section(d, c, key.text())));
        ASSERT_TRUE(Did(d, c, Settled(d, c)));
        Looked(d, c, "the console's section " + key.text());
        pictures.push_back(sections_dir + "/" + key.text() + ".png");
        EXPECT_TRUE(d.Snapshot(c, pictures.back()));
      }
      EXPECT_TRUE(webview::webviewtest::TileSnapshots(
          pictures, 4, 0.5, ScreenshotPath("window-console-sections-de.png")));

      // A backup on the server: listed once it is made.
      ASSERT_TRUE(Did(d, c, Section(d, c, "backups")));
      ASSERT_TRUE(Did(d, c, Click(d, c, "[data-backup-create]")));
      ASSERT_TRUE(Did(d, c, Await(d, c, "return !!document.querySelector('[data-backup]');")));
      Looked(d, c, "the backups after a backup on the server");
      const std::string native_card = "document.querySelector('[data-card=\"native-backup\"]')";
      // One saved to a file through the window's dialog; the program
      // still serves afterwards.
      ASSERT_TRUE(Did(d, c, ClickLabelled(d, c, "Sicherung speichern", native_card)));
      ASSERT_TRUE(ChooseFile(w, c, backup_file));
      // Written once the buttons take a choice again.
      ASSERT_TRUE(
          Did(d, c,
              Await(d, c, "return !!" + ButtonLabelled("Sicherung speichern", native_card) + ";")));
      ASSERT_TRUE(std::filesystem::exists(backup_file));
      EXPECT_GT(std::filesystem::file_size(backup_file), 0u);
      auto state = d.Evaluate(c, Fetch("GET", "/api/v1/server-management/state"));
      EXPECT_TRUE(state && state->starts_with("[200,")) << state.value_or("(no answer)");
      EXPECT_TRUE(Listening(port)) << "the server no longer listens after the save";

      // The recovery target a restore goes into: a dedicated, empty
      // database; the server's own is offered as such and cannot be chosen.
      const std::string target = "[data-card=\"recovery-target\"] ";
      ASSERT_TRUE(Did(d, c, Fill(d, c, "#recovery-host", spare.Host())));
      ASSERT_TRUE(Did(d, c, Fill(d, c, "#recovery-user", spare.Owner())));
      ASSERT_TRUE(Did(d, c, Fill(d, c, "#recovery-password", spare.OwnerPassword())));
      ASSERT_TRUE(Did(d, c, Click(d, c, target + "[data-database-discover]")));
      const std::string live = target + "option[value=" + Literal(db.Name()) + "]";
      ASSERT_TRUE(
          Did(d, c, Await(d, c, "return !!document.querySelector(" + Literal(live) + ");")));
      EXPECT_EQ(d.Evaluate(c, "const o = document.querySelector(" + Literal(live) +
                                  "); return [o.dataset.databaseUse, o.disabled];")
                    .value_or(""),
                R"(["live",true])");
      ASSERT_TRUE(Did(d, c, Choose(d, c, "#recovery-name", spare.Name())));
      ASSERT_TRUE(Did(d, c, Click(d, c, "[data-recovery-acknowledge]")));
      ASSERT_TRUE(Did(d, c, Click(d, c, "[data-recovery-probe]")));
      ASSERT_TRUE(Did(d, c, Click(d, c, "[data-recovery-save]")));
      ASSERT_TRUE(Did(d, c, Await(d, c, "return " + Shown("[data-recovery-configured]") + ";")));
      Looked(d, c, "the stored recovery target");

      // The restore of that file: chosen in the window's dialog, confirmed,
      // run through its stages; then the program quits for its restart.
      ASSERT_TRUE(Did(d, c, ClickLabelled(d, c, "Sicherung auswählen", native_card)));
      ASSERT_TRUE(ChooseFile(w, c, backup_file));
      ASSERT_TRUE(Did(d, c, ClickLabelled(d, c, "Wiederherstellen", native_card)));
      ASSERT_TRUE(Did(d, c, Click(d, c, "[role=alertdialog] [data-confirm]")));
      // The button stands, greyed, from the restore's start; it quits only
      // once the restore has ended, and a click before that meets a window
      // busy with the restore.
      ASSERT_TRUE(Did(d, c,
                      Await(d, c,
                            "const quit = " + ButtonLabelled("Programm beenden") +
                                "; return !!quit && !quit.disabled;")));
      Looked(d, c, "the completed restore");
      ASSERT_TRUE(Did(d, c, ClickLabelled(d, c, "Programm beenden")));
      bool open = true;
      while (open && !c.Done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto [poll, end_poll] = ctx::WithTimeout(c, std::chrono::seconds(2));
        open = d.Evaluate(poll, "return 1;").has_value();
      }
      EXPECT_FALSE(open) << "the program did not quit after the restore";
    });
    ASSERT_TRUE(ran) << ran.error().Message();
    ASSERT_FALSE(HasFailure());
  }

  // The second start, on the restored data: the connection file, then the
  // workstation's pairing.
  WebViewWindow w;
  auto ran = Run(w, [&](Driver& d, const ctx::Context& c) {
    ASSERT_TRUE(Did(d, c, Await(d, c, "return " + Shown("#server-sign-in-password") + ";")));
    SignIn(d, c);
    Looked(d, c, "the console on the restored data");
    ASSERT_TRUE(Did(d, c, Section(d, c, "pairing")));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-connection-download]")));
    ASSERT_TRUE(ChooseFile(w, c, connection_file));
    ASSERT_TRUE(Did(d, c,
                    Await(d, c,
                          "return document.body.innerText.includes("
                          "'Die Verbindungsdatei wurde gespeichert.');")));
    auto parsed = bootstrap::ParseServerConnection(apptest::Slurp(connection_file), clock::Now());
    ASSERT_TRUE(parsed) << parsed.error().Message();

    // The workstation program on a fresh home of its own, its window's
    // handler on a loopback address.
    const std::string desk = home.home() + "/arbeitsplatz";
    std::filesystem::create_directories(desk);
    auto desktop = std::make_unique<nst::Child>(
        "/usr/bin/env",
        std::vector<std::string>{"HOME=" + desk, "XDG_CONFIG_HOME=" + desk + "/.config",
                                 "XDG_DATA_HOME=" + desk + "/.local/share",
                                 "XDG_STATE_HOME=" + desk + "/.local/state",
                                 "XDG_CACHE_HOME=" + desk + "/.cache",
                                 "KALVENTO_DESKTOP_LOOPBACK_ADDRESS=127.0.0.1:0", KV_DESKTOP},
        home.home() + "/desktop.log");
    const nst::Value ready = desktop->Read(std::chrono::seconds(60));
    ASSERT_TRUE(nst::Bool(ready, "ready")) << desktop->Log();

    WebViewWindow desk_view;
    app::desktopwindow::WebKitDesktopWindow desk_window(desk_view);
    app::desktop::WindowOptions options;
    options.setup_files = std::make_shared<app::nativesetup::SetupFiles>(desk_window.Dialog());
    // On the server window's task, beside it, until the view is quit; the
    // view and its window outlive that run.
    auto ended = std::make_shared<std::latch>(1);
    ASSERT_TRUE(w.OnWindowTask([&, ended](_WebKitWebView*, _GtkWindow*) {
      auto shown = desk_window.Run(options, ForwardTo(nst::Text(ready, "address")));
      EXPECT_TRUE(shown) << shown.error().Message();
      ended->count_down();
    }));
    struct QuitDesk {
      WebViewWindow& v;
      std::latch& ended;
      ~QuitDesk() {
        v.Quit(ctx::Background());
        ended.wait();
      }
    } quit_desk{desk_view, *ended};
    ASSERT_TRUE(desk_view.AwaitShown(c));
    FitToScreen(desk_view);
    Driver dd(desk_view);

    // Its installation view: the connection file chosen in the window's
    // dialog, this computer's name, the request.
    ASSERT_TRUE(Did(dd, c, Click(dd, c, "[data-choice=network] button")));
    Looked(dd, c, "the workstation's installation view");
    // First a copy of the file that points at a port where no server
    // answers: the request names the server it could not reach, records
    // nothing, and another file is chosen in its place.
    const std::string wrong_file = files + "/kalvento-server-connection-alt.json";
    {
      std::string text = apptest::Slurp(connection_file);
      const std::string at = "127.0.0.1:" + port;
      const std::size_t found = text.find(at);
      ASSERT_NE(found, std::string::npos) << text;
      text.replace(found, at.size(), "127.0.0.1:" + FreePort());
      std::ofstream(wrong_file) << text;
    }
    ASSERT_TRUE(Did(dd, c, ClickLabelled(dd, c, "Datei wählen")));
    ASSERT_TRUE(ChooseFile(desk_view, c, wrong_file));
    ASSERT_TRUE(Did(dd, c, Fill(dd, c, "#pairing-device", "Kasse 1")));
    ASSERT_TRUE(Did(dd, c, ClickLabelled(dd, c, "Kopplung anfragen")));
    ASSERT_TRUE(Did(
        dd, c, Await(dd, c, "return document.body.innerText.includes('ist nicht erreichbar');")))
        << desktop->Log();
    Looked(dd, c, "the workstation after a file of no reachable server");
    ASSERT_TRUE(Did(dd, c, ClickLabelled(dd, c, "Entfernen")));
    ASSERT_TRUE(Did(dd, c, ClickLabelled(dd, c, "Datei wählen")));
    ASSERT_TRUE(ChooseFile(desk_view, c, connection_file));
    ASSERT_TRUE(Did(dd, c, Fill(dd, c, "#pairing-device", "Kasse 1")));
    ASSERT_TRUE(Did(dd, c, ClickLabelled(dd, c, "Kopplung anfragen")));
    ASSERT_TRUE(
        Did(dd, c, Await(dd, c, "return !!document.querySelector('[data-pairing-candidate]');")))
        << desktop->Log();

    // The console approves the workstation.
    ASSERT_TRUE(Did(d, c, Await(d, c, "return !!document.querySelector('[data-approve]');")));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-approve]")));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[role=alertdialog] [data-confirm]")));
    Looked(d, c, "the console's pairing approval");
    // The administrator keeps the paired workstations open meanwhile.
    ASSERT_TRUE(Did(d, c, Section(d, c, "clients")));

    // The workstation completes its pairing, opens in place and signs in.
    ASSERT_TRUE(Did(dd, c, ClickLabelled(dd, c, "Stand abfragen")));
    ASSERT_TRUE(Did(dd, c, ClickLabelled(dd, c, "Kopplung abschließen")));
    ASSERT_TRUE(Did(dd, c, Fill(dd, c, "#sign-in-email", "demo@demo.kalvento.invalid")));
    ASSERT_TRUE(Did(dd, c, Fill(dd, c, "#sign-in-password", "Demo")));
    ASSERT_TRUE(Did(dd, c, Click(dd, c, "#sign-in-submit")));
    ASSERT_TRUE(Did(dd, c, Await(dd, c, "return !document.querySelector('#sign-in-submit');")));

    // The pharmacy's orders, as the server lists them to its workstation.
    ASSERT_TRUE(dd.Evaluate(c, "location.assign('/orders'); return true;"));
    ASSERT_TRUE(Did(dd, c, Await(dd, c, "return !!document.querySelector('[data-order-row]');")))
        << desktop->Log();
    ASSERT_TRUE(Did(dd, c, Settled(dd, c)));
    Looked(dd, c, "the paired workstation's orders");
    // The open list follows: the signed-in workstation is online, with the
    // version it runs and when the server last saw it.
    ASSERT_TRUE(
        Did(d, c,
            Await(d, c,
                  "const cells = [...(document.querySelector('[data-client]')?.cells ?? [])]"
                  ".map((td) => td.innerText.trim());"
                  " return cells[0] === 'Kasse 1' && cells[1] !== 'unbekannt' &&"
                  " cells[2] === 'Verbunden' && cells[5] !== '-';")))
        << d.Evaluate(c, "return document.querySelector('[data-clients]')?.innerText ?? '';")
               .value_or("");
    Looked(d, c, "the console's workstations with the signed-in one");
    EXPECT_TRUE(dd.Snapshot(c, ScreenshotPath("desktop-paired-de.png")));

    // A print on the workstation's own printer: its test page, and the
    // label of the first order through the server's network printing.
    auto tested = dd.Evaluate(c, Fetch("POST", "/api/v1/print/test", R"({"doctype":"label"})"));
    ASSERT_TRUE(tested) << tested.error().Message();
    EXPECT_TRUE(tested->starts_with("[200,")) << *tested << desktop->Log();
    EXPECT_NE(tested->find(R"(\"printed\":true)"), std::string::npos) << *tested;
    auto first =
        dd.Evaluate(c, "return document.querySelector('[data-order-row]').dataset.orderRow;");
    ASSERT_TRUE(first) << first.error().Message();
    const std::string batch = R"({"orderNumbers":[)" + *first +
                              R"(],"channel":"versand","documents":[{"doctype":"label",)"
                              R"("copies":1}],"stationId":"","runId":"tag-1"})";
    auto printed = dd.Evaluate(c, Fetch("POST", "/api/v1/print/batch", batch));
    ASSERT_TRUE(printed) << printed.error().Message();
    EXPECT_TRUE(printed->starts_with("[200,")) << *printed << desktop->Log();
    // A demonstration's workstation rehearses the print on its simulator.
    EXPECT_NE(printed->find(R"(\"completed\":1,)"), std::string::npos) << *printed;
    EXPECT_NE(printed->find(R"(\"simulated\":true)"), std::string::npos) << *printed;
    Looked(dd, c, "the workstation after printing");
    // A test page from the printers page: when the job ends the workstation
    // says where the page went, wherever the page is scrolled.
    ASSERT_TRUE(dd.Evaluate(c, "location.assign('/settings?view=printers'); return true;"));
    ASSERT_TRUE(Did(dd, c, Click(dd, c, "[data-print-document=\"protocol\"] [data-print-test]")));
    ASSERT_TRUE(Did(dd, c,
                    Await(dd, c,
                          "return [...document.querySelectorAll('[data-sonner-toast]')].some((e) =>"
                          " e.innerText.includes('Testdruck vom Drucker-Simulator'));")))
        << dd.Evaluate(c, "return document.body.innerText;").value_or("");
    Looked(dd, c, "the workstation after a test print");

    // The workstation program ends: once the server has not seen it for a
    // while, the open list says it is gone.
    desktop.reset();
    ASSERT_TRUE(
        Did(d, c,
            Await(d, c,
                  "const cells = [...(document.querySelector('[data-client]')?.cells ?? [])]"
                  ".map((td) => td.innerText.trim()); return cells[2] === 'Getrennt';")))
        << d.Evaluate(c, "return document.querySelector('[data-clients]')?.innerText ?? '';")
               .value_or("");
    Looked(d, c, "the console's workstations once the workstation ended");
  });
  EXPECT_TRUE(ran) << ran.error().Message();
}

// A room saved right after its rules, on the console that wrote them; then
// the database lost while the console is open, and back: the window says
// so (the lost connection and the restart it needs) wherever it showed the
// data as current, and keeps saying it once the database answers again.
TEST_F(AdminDayWindowTest, ARoomAfterItsRulesAndTheDatabaseLostAndBack) {
  apptest::NativeInstallDatabase db("t141a_");
  if (!db.Ready()) GTEST_SKIP() << "the test cluster's superuser login is not reachable";
  db.AdminInDatabase("CREATE SCHEMA " + db.Runtime() + " AUTHORIZATION " + db.Runtime());
  apptest::StartupHome home;
  apptest::ScopedProcessHome process(home.home());
  const std::string port = FreePort();

  WebViewWindow w;
  auto ran = Run(w, [&](Driver& d, const ctx::Context& c) {
    InstallAndSignIn(d, c, db, port);
    if (HasFailure()) return;

    // The filling tab: its rules saved, then its room at once.
    ASSERT_TRUE(Did(d, c, Section(d, c, "workflows")));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-workflow-tab=\"filling\"]")));
    const std::string room = "[data-card=\"room-filling\"] ";
    ASSERT_TRUE(Did(d, c, Await(d, c, "return " + Shown(room + "[data-room-status]") + ";")));
    ASSERT_TRUE(Did(d, c, Settled(d, c)));
    ASSERT_TRUE(Did(d, c,
                    Click(d, c,
                          "[data-card=\"workflow-rules\"] "
                          "input[type=checkbox]:not(:disabled)")));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-rules-save]")));
    ASSERT_TRUE(
        Did(d, c,
            Await(d, c,
                  "return document.querySelector('[data-rules-save]').disabled &&"
                  " !document.querySelector('[data-workflow-tab=\"filling\"]').disabled;")));
    ASSERT_TRUE(Did(d, c, Click(d, c, room + "[data-room-status]")));
    ASSERT_TRUE(Did(d, c, Click(d, c, "[data-room-save=\"filling\"]")));
    ASSERT_TRUE(Did(d, c, Await(d, c, "return " + Shown(room + "[role=status]") + ";")));
    EXPECT_EQ(
        d.Evaluate(c, "return !!document.querySelector('[data-draft-conflict]');").value_or(""),
        "false");
    Looked(d, c, "the room saved after its rules");

    // The database lost: every session of the server's database ended, as
    // a stopped and restarted PostgreSQL ends them. The console says so by
    // itself, and goes on saying it with the database back.
    ASSERT_TRUE(Did(d, c, Section(d, c, "sync")));
    db.AdminInDatabase(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
        "current_database() AND pid <> pg_backend_pid()");
    ASSERT_TRUE(Did(d, c, Await(d, c, "return " + Shown("[data-database-outage]") + ";")));
    ASSERT_TRUE(Did(d, c,
                    Await(d, c,
                          "return document.body.innerText.includes('Datenbank getrennt') &&"
                          " document.body.innerText.includes('neu gestartet werden');")));
    EXPECT_EQ(
        d.Evaluate(c, "return document.body.innerText.includes('Die Datenbank wurde geändert');")
            .value_or(""),
        "false");
    ASSERT_TRUE(Did(d, c, Settled(d, c)));
    Looked(d, c, "the console without its database");
    EXPECT_TRUE(d.Snapshot(c, ScreenshotPath("window-db-lost-de.png")));
    // An action meets the same answer, told the same way.
    auto state = d.Evaluate(c, Fetch("GET", "/api/v1/server-management/state"));
    ASSERT_TRUE(state) << state.error().Message();
    EXPECT_TRUE(state->starts_with("[503,")) << *state;
    EXPECT_NE(state->find("database.restart_required"), std::string::npos) << *state;
  });
  EXPECT_TRUE(ran) << ran.error().Message();
}

}  // namespace
}  // namespace kalvento::servernative
