// The web view window on the fixture's virtual display, over a small page
// of the test's own: the scheme hook, the bound objects and events, the
// origin rules, the close request and the dialogs.

#include "internal/protocols/webview/webview_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/sync/sync.h"
#include "internal/protocols/webview/webviewtest/driver.h"
#include "internal/protocols/window/handoff_flag.h"

namespace kalvento::webview {
namespace {

using webviewtest::Driver;

// The script creates window.received before it subscribes, and RunWith waits for that array to
// exist before it starts a scenario, so a page without it would run into the deadline. The inner
// frame is a second request to the same handler.
constexpr std::string_view kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Probe</title></head>
<body style="background:#fff"><h1>Kalvento probe</h1>
<iframe id="inner" src="/inner.html"></iframe>
<script>
  window.received = [];
  window.kalvento.events.on('kalvento:server-quit-requested', (v) => window.received.push(v));
</script></body></html>)html";

// The frame comes from the same origin as its parent, which is what lets it write innerSees there.
// The && chain keeps a missing window.webkit from throwing, so an absent handler reads as
// "undefined".
constexpr std::string_view kInner = R"html(<!doctype html>
<html><body><script>
  window.parent.innerSees = {
    bound: typeof window.kalvento,
    handler: typeof (window.webkit && window.webkit.messageHandlers &&
                     window.webkit.messageHandlers.kalvento),
  };
</script></body></html>)html";

// What the page's requests looked like when they reached the handler.
struct Seen {
  sync::Mutex mu;
  std::vector<std::string> lines KV_GUARDED_BY(mu);

  void Add(std::string line) {
    sync::MutexLock lock(mu);
    lines.push_back(std::move(line));
  }
  // Hands out a copy made under the lock, so a caller can search it while the handler goes on
  // adding lines.
  std::vector<std::string> All() {
    sync::MutexLock lock(mu);
    return lines;
  }
};

// The handler keeps a reference to `seen`, so the Seen must outlive the window that serves from
// it; the tests declare it before the window for that reason.
httpx::Handler ProbeHandler(Seen& seen) {
  return [&seen](httpx::ResponseWriter& w, httpx::Request& r) {
    std::string body;
    // A request may come without a body, and a failed read leaves `body` empty too, so both are
    // recorded as "body=" with nothing after it.
    if (r.body) {
      auto read = httpx::ReadAll(*r.body);
      if (read) body = *read;
    }
    // Recorded before the path is looked at, so requests that end in a 404 are listed as well. The
    // brackets make an empty remote address visible as "remote=[]".
    seen.Add(r.method + " " + r.url.path + " host=" + r.host + " remote=[" + r.remote_addr +
             "] body=" + body);
    if (r.url.path == "/") {
      w.header().Set("Content-Type", "text/html; charset=utf-8");
      errs::Discard(w.Write(std::string(kPage)));
    } else if (r.url.path == "/inner.html") {
      w.header().Set("Content-Type", "text/html; charset=utf-8");
      errs::Discard(w.Write(std::string(kInner)));
    } else if (r.url.path == "/api/echo") {
      w.header().Set("Content-Type", "application/json");
      // Answers the number of bytes received: the body "abc" gives {"echo":3}, which shows that
      // the body of a POST arrives through the scheme hook.
      errs::Discard(w.Write(R"({"echo":)" + std::to_string(body.size()) + "}"));
    } else {
      w.WriteHeader(404);
    }
  };
}

// A bound object standing in for the bindings this test does not build: its
// operations answer their arguments, or fail with a fault code.
window::BoundObject ProbeObject() {
  // The package, type and method names form the path the page calls:
  // window.kalvento.probe.Echo.Back.
  return window::BoundObject{
      .package = "probe",
      .type = "Echo",
      .methods = {{.name = "Back",
                   .call = [](const jsonx::Value::Array& args) -> errs::Result<std::string> {
                     // An argument of another kind ends the call here: Back(7) rejects in the page
                     // with "request.invalid_parameter".
                     KV_ASSIGN_OR_RETURN(const std::string text, window::StringArgument(args, 0));
                     // The answer is JSON text, so the quotes are part of it. Nothing is escaped,
                     // so this serves only arguments without quotes, backslashes or control
                     // characters.
                     return "\"" + text + "\"";
                   }},
                  {.name = "Refuse",
                   .call = [](const jsonx::Value::Array&) -> errs::Result<std::string> {
                     return errs::Fail(errs::New("backup.busy"));
                   }}},
  };
}

class WebViewWindowTest : public ::testing::Test {
 protected:
  // UseFixtureDisplay sets DISPLAY and GDK_BACKEND in the environment, and GTK reads these when it
  // opens its display, so it has to come before DisplayAvailable.
  static void SetUpTestSuite() {
    auto used = webviewtest::UseFixtureDisplay();
    ASSERT_TRUE(used) << used.error().Message();
    ASSERT_TRUE(DisplayAvailable()) << "the fixture's display cannot be opened";
  }

  // Runs the window on this (the main) task while `scenario` drives it from
  // another; the window is quit when the scenario ends.
  void RunWith(WebViewWindow& w, window::WindowOptions options,
               const std::function<void(Driver&, const ctx::Context&)>& scenario) {
    // Joined when RunWith returns, after Run has come back, so the references it captures stay
    // valid for as long as it runs.
    std::jthread driving([&] {
      auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(60));
      // Run blocks the main thread until the window ends, and an ASSERT leaves the lambda early.
      // The destructor quits the window on each of these paths; without it a failed test would
      // hang. It uses the background context because `c` may have expired or been cancelled by
      // then.
      struct QuitAtEnd {
        WebViewWindow& w;
        ~QuitAtEnd() { w.Quit(ctx::Background()); }
      } quit_at_end{w};
      if (!w.AwaitShown(c)) {
        ADD_FAILURE() << "the window was not shown";
        return;
      }
      Driver driver(w);
      auto loaded = driver.WaitUntil(c,
                                     "return document.readyState === 'complete' && "
                                     "typeof window.received === 'object';");
      ASSERT_TRUE(loaded) << loaded.error().Message();
      // An ASSERT inside the scenario returns from the scenario alone, so control still comes back
      // here and the window is still quit.
      scenario(driver, c);
      cancel();
    });
    auto ran = w.Run(std::move(options));
    EXPECT_TRUE(ran) << ran.error().Message();
  }
};

TEST_F(WebViewWindowTest, ThePageReachesItsBoundObjectsAndEventsThroughTheSchemeHook) {
  Seen seen;
  std::vector<std::string> opened;
  sync::Mutex opened_mu;
  // The callback writes `opened` while the driving thread reads it at the end of the scenario,
  // hence the lock on both sides. Both variables are declared before the window so that they
  // outlive it.
  WebViewWindow w([&](const std::string& url) {
    sync::MutexLock lock(opened_mu);
    opened.push_back(url);
  });
  window::WindowOptions options;
  options.handler = ProbeHandler(seen);
  options.bind = {window::BoundFlag(std::make_shared<window::Flag>()), ProbeObject()};
  RunWith(w, std::move(options), [&](Driver& d, const ctx::Context& c) {
    // Each script is the body of an async function, so it may await and return. `want` is the
    // answer as JSON text, which is why an expected string carries its own quotes.
    struct Case {
      const char* name;
      const char* script;
      const char* want;
    };
    // The cases run in this order on one page and share its state. "take before mark" needs the
    // flag still unmarked; the next case marks it once, so the first Take answers true and the
    // second false.
    const Case cases[] = {
        {"objects where the page looks",
         "return [Object.keys(window.kalvento).sort(), Object.keys(window.kalvento.handoff.Flag)];",
         R"([["events","frame","handoff","probe"],["Mark","Take"]])"},
        {"take before mark", "return await window.kalvento.handoff.Flag.Take();", "false"},
        {"take once per mark",
         "await window.kalvento.handoff.Flag.Mark(); const k = window.kalvento.handoff.Flag;"
         "return [await k.Take(), await k.Take()];",
         "[true,false]"},
        {"arguments and answers", "return await window.kalvento.probe.Echo.Back('grüße');",
         R"("grüße")"},
        {"a failure is its fault code",
         "try { await window.kalvento.probe.Echo.Refuse(); return 'resolved'; }"
         "catch (e) { return e; }",
         R"("backup.busy")"},
        {"a wrong argument",
         "try { await window.kalvento.probe.Echo.Back(7); return 'resolved'; }"
         "catch (e) { return e; }",
         R"("request.invalid_parameter")"},
        {"the bound objects cannot be replaced",
         "try { window.kalvento.handoff.Flag.Take = 1; } catch (e) {}"
         "window.kalvento = 1; return typeof window.kalvento.handoff.Flag.Take;",
         R"("function")"},
        // The message handler lives in the bridge's own world.
        {"the page's world cannot post",
         "return typeof (window.webkit && window.webkit.messageHandlers &&"
         " window.webkit.messageHandlers.kalvento);",
         R"("undefined")"},
        {"a frame inside the page has neither",
         "for (let i = 0; i < 100 && !window.innerSees; i++)"
         "  await new Promise((r) => setTimeout(r, 20));"
         "return [window.innerSees.bound, window.innerSees.handler];",
         R"(["undefined","undefined"])"},
        {"the clipboard", "return await window.kalvento.frame.writeClipboard('Rezept 42');",
         "true"},
        {"requests through the hook",
         "const r = await fetch('/api/echo', {method: 'POST', body: 'abc'});"
         "return [r.status, await r.json()];",
         R"([200,{"echo":3}])"},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      auto answer = d.Evaluate(c, k.script);
      ASSERT_TRUE(answer) << answer.error().Message();
      EXPECT_EQ(*answer, k.want);
    }

    // The hook has no client: no address, our own host.
    const auto lines = seen.All();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "POST /api/echo host=kalvento.localhost remote=[] body=abc"),
              lines.end())
        << ::testing::PrintToString(lines);

    w.Emit(c, "kalvento:server-quit-requested", R"({"id":1,"clients":["Kasse 1"]})");
    // The event is polled for, since the page's listener need not have run by the time Emit
    // returns. The payload is JSON text that reaches the listener as an object, with id and
    // clients as its fields.
    auto events = d.WaitUntil(c, "return window.received.length === 1;");
    ASSERT_TRUE(events) << events.error().Message();
    EXPECT_EQ(d.Evaluate(c, "return window.received.map((v) => [v.id, v.clients]);").value_or(""),
              R"([[1,["Kasse 1"]]])");

    // Outside addresses never load in the view; the frame hands https
    // addresses (only) to the system browser.
    ASSERT_TRUE(d.Evaluate(c,
                           "window.kalvento.frame.openExternal('https://example.org/x');"
                           "window.kalvento.frame.openExternal('http://example.org/');"
                           "window.kalvento.frame.openExternal('file:///etc/passwd');"
                           "location.href = 'https://example.org/elsewhere';"
                           "await new Promise((r) => setTimeout(r, 100));"
                           "location.href = 'http://example.org/plain';"
                           "await new Promise((r) => setTimeout(r, 300));"));
    // Neither change of location took effect. The pauses in the script let the first navigation be
    // decided before the second assignment could replace it, and the second before the address is
    // read.
    EXPECT_EQ(d.Address(c).value_or(""), "kalvento://kalvento.localhost/");
    sync::MutexLock lock(opened_mu);
    // A script the driver runs counts as the user's own action.
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://example.org/x", "https://example.org/elsewhere"}));
  });
}

TEST_F(WebViewWindowTest, AClosingWindowAsksItsHookAndTheDialogsAnswerOnTheWindow) {
  Seen seen;
  WebViewWindow w;
  // Counts the close requests and decides them: the hook answers `++asked == 1`, and true keeps
  // the window open. The first call compares 1 == 1 and refuses, the second 2 == 1 and allows.
  std::atomic<int> asked = 0;
  std::atomic<bool> started = false;
  std::atomic<bool> shut_down = false;
  window::WindowOptions options;
  options.handler = ProbeHandler(seen);
  options.on_startup = [&](const ctx::Context&) { started = true; };
  options.on_shutdown = [&](const ctx::Context&) { shut_down = true; };
  // The first close is refused, the second allowed.
  options.on_before_close = [&](const ctx::Context&) { return ++asked == 1; };
  RunWith(w, std::move(options), [&](Driver& d, const ctx::Context& c) {
    EXPECT_TRUE(started);
    // A question dialog on the window: answered by its second button.
    std::jthread answering([&] {
      // MessageDialog holds the driving thread until it is answered, so the answer must come from
      // this second thread. It looks repeatedly because the dialog may not be up yet.
      while (!c.Done()) {
        // Shared with the window's task, which may run the look after a
        // timed-out driver has gone.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto looked = std::make_shared<std::atomic<bool>>(false);
        // GTK may only be used from the window's own thread, so the look is posted there and this
        // thread waits for `looked`. `answered` is set before `looked`, so it is final once the
        // wait sees `looked`.
        w.OnWindowTask([answered, looked](_WebKitWebView*, _GtkWindow* top) {
          GList* all = gtk_window_list_toplevels();
          for (GList* l = all; l != nullptr; l = l->next) {
            auto* candidate = GTK_WINDOW(l->data);
            if (candidate != top && GTK_IS_MESSAGE_DIALOG(candidate) &&
                gtk_widget_get_visible(GTK_WIDGET(candidate)) &&
                g_strcmp0(gtk_window_get_title(candidate), "Beenden?") == 0) {
              // The response is the button's index in the list: 0 is "Nein", 1 is "Ja".
              gtk_dialog_response(GTK_DIALOG(candidate), 1);
              *answered = true;
              // The response can take the dialog down, so the walk stops without touching another
              // entry.
              break;
            }
          }
          // Frees the list alone; the windows in it belong to GTK.
          g_list_free(all);
          *looked = true;
        });
        while (!*looked && !c.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (*answered) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    auto chosen = w.MessageDialog(c, window::MessageDialogOptions{.type = "question",
                                                                  .title = "Beenden?",
                                                                  .message = "Wirklich?",
                                                                  .buttons = {"Nein", "Ja"},
                                                                  .default_button = "Nein",
                                                                  .cancel_button = "Nein"});
    ASSERT_TRUE(chosen) << chosen.error().Message();
    // "Nein" is both the default and the cancel button, so "Ja" can only come from the response
    // sent above.
    EXPECT_EQ(*chosen, "Ja");

    // A file dialog given no folder opens in the home folder, not in the
    // program's working directory.
    std::string opened_in;
    std::jthread looking([&] {
      // OnFileChooser calls this again while it answers false, so a dialog that has no folder yet
      // is simply looked at later. The cancel response then releases SaveFileDialog below.
      webviewtest::OnFileChooser(w, c, [&](_GtkFileChooserDialog* dialog) {
        char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
        if (folder == nullptr) return false;
        opened_in = folder;
        g_free(folder);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return true;
      });
    });
    auto cancelled = w.SaveFileDialog(c, window::SaveDialogOptions{});
    // Joined before `opened_in` is read, as the other thread's callback fills it.
    looking.join();
    // A cancelled dialog counts as a result, not as an error.
    EXPECT_TRUE(cancelled) << cancelled.error().Message();
    EXPECT_EQ(opened_in, g_get_home_dir());
    // This needs the test to run from a directory other than the home folder.
    EXPECT_NE(opened_in, std::filesystem::current_path().string());

    // A dialog nobody answers ends with its caller's context.
    auto [short_ctx, cancel_short] = ctx::WithTimeout(c, std::chrono::milliseconds(200));
    auto gave_up = w.SaveFileDialog(short_ctx, window::SaveDialogOptions{});
    ASSERT_FALSE(gave_up);
    EXPECT_TRUE(errs::Is(gave_up.error(), ctx::kDeadlineExceeded)) << gave_up.error().Message();

    w.RequestClose();
    auto refused = d.WaitUntil(c, "return true;");
    ASSERT_TRUE(refused);
    // Waits up to 100 times 10 ms, about a second, for the hook to be asked.
    for (int i = 0; i < 100 && asked < 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(d.Evaluate(c, "return 1;")) << "the refused close keeps the window";
    EXPECT_FALSE(shut_down);
    w.RequestClose();
    // The second close is allowed: the window ends without the driver's quit.
    while (!shut_down && !c.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  // RunWith's guard has also called Quit by now; a count of still 2 shows that this did not ask
  // the hook again.
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(shut_down);
  // Once closed, the dialogs answer at once.
  auto late = w.MessageDialog(ctx::Background(), window::MessageDialogOptions{});
  // The background context has no deadline, so a call that waited for an answer here would never
  // return.
  EXPECT_FALSE(late);
}

TEST_F(WebViewWindowTest, TheStartupNoticeIsADialogTitledKalventoBoundInTime) {
  std::string title, text;
  const auto started = std::chrono::steady_clock::now();
  ShowStartupNotice(
      "Kalvento konnte nicht gestartet werden.\nKalvento could not be started.\n\nboom",
      std::chrono::milliseconds(300), [&](std::string_view t, std::string_view m) {
        // The arguments are views, so they are copied into strings that can be compared after the
        // call.
        title = t;
        text = m;
      });
  // Nobody answers the notice, so it stays up until its 300 ms run out; returning earlier would
  // mean that it was not held open.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(title, "Kalvento");
  EXPECT_EQ(text,
            "Kalvento konnte nicht gestartet werden.\nKalvento could not be started.\n\nboom");
}

}  // namespace
}  // namespace kalvento::webview
