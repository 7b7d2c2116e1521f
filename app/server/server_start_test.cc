/*
 * Runs StartServer against a scripted window and a probed startup, so the order of starting,
 * binding, serving, quitting and closing can be checked without a display. The probe decides
 * whether the installation is active and whether the build fails, and it counts how often its
 * runtime served and closed. The headless window is tested with real signals in forked children,
 * which report through their exit status. The last two tests stay in this process: one aims a
 * signal at a single thread, the other calls Quit from the start hook.
 */
#include "app/server/server_start.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <latch>
#include <thread>

#include "app/apptest/native_server_test_support.h"
#include "app/server/native_server_unavailable.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/stopsignals/stop_signals.h"
#include "internal/protocols/window/native_window_lifecycle.h"
#include "internal/services/server/serverdiagnostics/server_diagnostics.h"

namespace kalvento::app::server {
namespace {

using apptest::NativeStartupProbe;

// A window stand-in that starts, lets the test decide when it closes and
// counts what it was asked to do.
struct ScriptedWindow {
  // Atomic because a quit can be asked from a thread other than the one inside run_window.
  std::atomic<int> runs = 0;
  std::atomic<int> quits = 0;
  // Stands for the time the window is open: it runs after the start hook and before the shut-down
  // hook, and the window closes when it returns.
  std::function<void(const ServerWindowOptions&)> between;

  // Both functions keep a pointer to this window, so it must outlive the StartServer call. The
  // fields left out stay empty and web_view stays false; a test that needs a web view sets it on
  // the returned record.
  ServerStartRecord Record(NativeServerStartup startup) {
    return ServerStartRecord{
        .startup = std::move(startup),
        .run_window = [this](ServerWindowOptions options) -> errs::Result<void> {
          ++runs;
          const ctx::Context window = ctx::Background();
          // A hook may be absent, and calling an empty std::function would throw.
          if (options.on_startup) options.on_startup(window);
          if (between) between(options);
          if (options.on_shutdown) options.on_shutdown(window);
          return {};
        },
        .quit_window = [this](const ctx::Context&) { ++quits; },
    };
  }
};

// With web_view false, the two states that need a page must end the start with an error before the
// window ever runs. The third case shows that an unrelated build error comes through without a
// German explanation in front.
TEST(StartupServerStartTest, WithoutAWindowOnlyAnActiveInstallationStarts) {
  logx::ScopedDefaultCapture restore_default;
  struct Case {
    const char* name;
    std::function<void(apptest::NativeStartupProbe&)> set;
    const char* starts;  // the start of the failure's text
  };
  const Case cases[] = {
      {"pending installation", [](apptest::NativeStartupProbe&) {},
       "app: the installation is not finished yet; it is finished in the server window"},
      {"database the operator can mend",
       [](apptest::NativeStartupProbe& p) {
         // The error carries a code and a cause, and both must survive: the expected text is the
         // explanation, a line break, then the code and "connection refused".
         p.active = true;
         p.build_err = apperr::New("database.unreachable").Wrap(errs::New("connection refused"));
       },
       "Die konfigurierte PostgreSQL-Datenbank ist nicht vorhanden oder nicht erreichbar. Prüfen "
       "Sie, ob PostgreSQL läuft und die konfigurierte Datenbank erreichbar ist.\n"
       "apperr: database.unreachable: connection refused"},
      {"unrelated failure",
       [](apptest::NativeStartupProbe& p) {
         p.active = true;
         p.build_err = errs::New("app: the data directory /x exists but is a file");
       },
       "app: the data directory /x exists but is a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::NativeStartupProbe probe;
    c.set(probe);
    NativeServerStartup startup = probe.Startup();
    // The program's own page decides what it explains.
    startup.DatabaseFailure = NativeServerDatabaseUnavailable;
    ScriptedWindow window;
    auto started = StartServer(window.Record(std::move(startup)));
    ASSERT_FALSE(started);
    // Only the beginning is compared, so a message may go on after the expected text.
    EXPECT_TRUE(started.error().Message().starts_with(c.starts)) << started.error().Message();
    EXPECT_EQ(window.runs, 0);
  }
}

TEST(StartupServerStartTest, ServingFollowsTheWindowAndTheContinuationClosesAfterIt) {
  logx::ScopedDefaultCapture restore_default;
  apptest::NativeStartupProbe probe;
  probe.active = true;
  ScriptedWindow window;
  window.between = [&](const ServerWindowOptions& options) {
    // Serving runs beside the window, so the request has to wait until the runtime is being
    // served.
    probe.runtime->AwaitServing();
    EXPECT_EQ(apptest::NativeServe(options.handler, "GET", "/").body, "runtime /");
    EXPECT_EQ(options.title, "Kalvento Server");
    // Zero here and one after StartServer returns together prove that the closing comes after the
    // window, not during it.
    EXPECT_EQ(probe.runtime->Closes(), 0);
  };
  EXPECT_TRUE(StartServer(window.Record(probe.Startup())));
  EXPECT_EQ(window.runs, 1);
  // The window closed by itself, so nothing had to ask it to quit.
  EXPECT_EQ(window.quits, 0);
  EXPECT_EQ(probe.runtime->Serves(), 1);
  EXPECT_EQ(probe.runtime->Closes(), 1);
}

TEST(StartupServerStartTest, AWebViewBindsItsObjectsInOrder) {
  logx::ScopedDefaultCapture restore_default;
  struct Case {
    const char* name;
    bool database_down;
    std::vector<std::string> bound;
    bool asks;
  };
  const Case cases[] = {
      {"running",
       false,
       {"handoff.Flag", "nativeconnection.ConnectionFiles", "nativebackup.Backups",
        "app.NativeServerQuit"},
       true},
      // The page explains; nothing is served, bound beyond the flag or asked.
      {"database page", true, {"handoff.Flag"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::NativeStartupProbe probe;
    probe.active = true;
    if (c.database_down) {
      probe.build_err = apperr::New("database.unreachable").Wrap(errs::New("connection refused"));
    }
    NativeServerStartup startup = probe.Startup();
    startup.DatabaseFailure = NativeServerDatabaseUnavailable;
    ScriptedWindow window;
    std::vector<std::string> bound;
    bool asks = false;
    std::string page;
    // The options are examined while the window is open, and the findings are copied out for the
    // checks after StartServer returns.
    window.between = [&](const ServerWindowOptions& options) {
      // The names are joined as package and type, for example "handoff" and "Flag" become
      // "handoff.Flag". Comparing whole vectors checks the order as well as the set.
      for (const window::BoundObject& b : options.bind) bound.push_back(b.package + "." + b.type);
      asks = static_cast<bool>(options.on_before_close);
      page = apptest::NativeServe(options.handler, "GET", "/").body;
    };
    ServerStartRecord record = window.Record(std::move(startup));
    record.web_view = true;
    // Unlike the start without a web view, a database that is down counts as success here, because
    // the window opens and shows the page.
    auto started = StartServer(std::move(record));
    EXPECT_TRUE(started) << started.error().Message();
    EXPECT_EQ(window.runs, 1);
    EXPECT_EQ(bound, c.bound);
    EXPECT_EQ(asks, c.asks);
    if (c.database_down) {
      EXPECT_NE(page.find("Die konfigurierte PostgreSQL-Datenbank"), std::string::npos) << page;
    } else {
      EXPECT_EQ(probe.runtime->Closes(), 1);
    }
  }
}

TEST(StartupServerStartTest, ServingThatEndsOnItsOwnClosesTheWindowWithThatFailure) {
  logx::ScopedDefaultCapture restore_default;
  apptest::NativeStartupProbe probe;
  probe.active = true;
  ScriptedWindow window;
  NativeServerStartup startup = probe.Startup();
  // Copied before the member is replaced; a wrapper that called startup.NewServer itself would
  // call itself without end.
  auto new_server = startup.NewServer;
  startup.NewServer = [&, new_server](wiring::Options options) {
    auto built = new_server(std::move(options));
    // Called once the runtime has been built and before the window runs, so serving ends without
    // the window having been closed.
    probe.runtime->EndServingAtOnce();
    return built;
  };
  // The scripted quit only counts, so this loop is what turns a quit into a closing window. If
  // StartServer never asked for one, the test would hang here.
  window.between = [&](const ServerWindowOptions&) {
    while (window.quits == 0) std::this_thread::yield();
  };
  auto started = StartServer(window.Record(std::move(startup)));
  ASSERT_FALSE(started);
  // The failure of serving must reach the caller even though the window itself returned success.
  EXPECT_TRUE(errs::Is(started.error(), window::kErrNativeServerStoppedEarly));
  EXPECT_EQ(probe.runtime->Closes(), 1);
}

TEST(StartupServerStartTest, TheWindowTakesFrontEndReportsAndTheRuntimeGetsTheDiagnostics) {
  logx::ScopedDefaultCapture restore_default;
  apptest::NativeStartupProbe probe;
  probe.active = true;
  NativeServerStartup startup = probe.Startup();
  const agentkit::diagnostics::Runtime diagnostics =
      serverdiagnostics::StartServerDiagnostics(config::MapLookup({}));
  startup.Diagnostics = diagnostics;
  std::shared_ptr<const agentkit::diagnostics::Reporting> handed;
  startup.NewServer = [&, new_server = startup.NewServer](wiring::Options options) {
    // Taken before the options are moved on to the real builder.
    handed = options.diagnostics.state();
    return new_server(std::move(options));
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // The first report names no fetch site and is accepted. The second differs only by its
  // cross-site header, the third only by the missing diagnostic header, so each 403 has a single
  // cause.
  const Case cases[] = {
      {"report", {{"X-Kalvento-Diagnostic", "1"}, {"Content-Type", "application/json"}}, 204},
      {"cross-site report",
       {{"X-Kalvento-Diagnostic", "1"},
        {"Content-Type", "application/json"},
        {"Sec-Fetch-Site", "cross-site"}},
       403},
      {"without the diagnostic header", {{"Content-Type", "application/json"}}, 403},
  };
  ScriptedWindow window;
  window.between = [&](const ServerWindowOptions& options) {
    probe.runtime->AwaitServing();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      httpx::Request r =
          httpapi::fixtures::MakeRequest("POST", "/api/v1/diagnostics/frontend", c.headers,
                                         R"({"source":"error","category":"Unknown"})");
      EXPECT_EQ(apptest::NativeServe(options.handler, r).code, c.status);
    }
    // Other paths still reach the runtime behind the report route.
    EXPECT_EQ(apptest::NativeServe(options.handler, "GET", "/").body, "runtime /");
  };
  EXPECT_TRUE(StartServer(window.Record(std::move(startup))));
  // Compares pointers: the runtime must share the very diagnostics given to the startup, not an
  // equal copy.
  EXPECT_EQ(handed, diagnostics.state());
}

// The headless window in a child process of its own, so the stop signal
// reaches a process whose every thread blocks it.
TEST(StartupHeadlessWindowTest, ASignalClosesTheWindowLikeItsCloseButton) {
  // The child writes one byte from its start hook and the parent reads it before sending SIGTERM,
  // so the signal cannot arrive before the window has blocked it.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Stays 1 unless Run succeeds and the shut-down hook was called. The inner block destroys the
    // window first, since _exit runs no destructors; _exit also keeps the child out of the test
    // runner's own exit work.
    int status = 1;
    {
      HeadlessServerWindow window;
      ServerWindowOptions options;
      bool shut = false;
      options.on_startup = [&](const ctx::Context&) {
        const char started = 's';
        if (::write(pipe_fds[1], &started, 1) != 1) ::_exit(3);
      };
      options.on_shutdown = [&](const ctx::Context&) { shut = true; };
      if (window.Run(options) && shut) status = 0;
    }
    ::_exit(status);
  }
  ::close(pipe_fds[1]);
  char started = 0;
  // The parent has closed its write end, so a child that dies early makes this read return 0 and
  // fail instead of blocking.
  ASSERT_EQ(::read(pipe_fds[0], &started, 1), 1);
  ::close(pipe_fds[0]);
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False if the signal itself killed the child, which is what SIGTERM does when nothing blocks or
  // handles it.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stop signal that arrives while the window starts (or before, while the
// program still opens its database) is not lost: the window closes once it
// has started.
TEST(StartupHeadlessWindowTest, ASignalDuringTheStartClosesTheWindowOnceStarted) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(5);  // a lost signal would leave the window open for good
    int status = 1;
    {
      HeadlessServerWindow window;
      ServerWindowOptions options;
      options.on_startup = [](const ctx::Context&) {
        ::kill(::getpid(), SIGTERM);
        // Until the stop task has taken the signal and asked to close.
        sigset_t pending;
        // A blocked signal stays pending until a thread takes it, so its leaving the set shows
        // that it was taken.
        do {
          sigpending(&pending);
        } while (sigismember(&pending, SIGTERM) == 1);
        // Taking the signal comes before the request to close, so this pause leaves time for the
        // request to be made while the start hook is still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      };
      if (window.Run(options)) status = 0;
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the signal were lost, the alarm would end the child after five seconds and this check would
  // fail.
  ASSERT_TRUE(WIFEXITED(status)) << "the window stayed open: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A thread started before the signals were blocked (as a linked library's
// may be) receives SIGTERM: the stop still comes, and the process lives.
TEST(StartupStopSignalsTest, ASignalAtAThreadThatDoesNotBlockItStillStops) {
  // Keeps the foreign thread alive until the signals object is gone.
  std::latch release(1);
  std::atomic<bool> foreign_started = false;
  std::thread foreign([&] {
    foreign_started = true;
    release.wait();
  });
  while (!foreign_started) std::this_thread::yield();
  {
    std::atomic<int> stops = 0;
    stopsignals::StopSignals signals([&] { ++stops; });
    // pthread_kill aims at this one thread, so a wait for signals in another thread cannot take
    // it.
    ASSERT_EQ(pthread_kill(foreign.native_handle(), SIGTERM), 0);
    // Waits at most 500 times 10 ms, about five seconds, and ends at the first stop.
    for (int i = 0; i < 500 && stops == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(stops, 1);
  }
  release.count_down();
  // Destroying a thread that is still joinable would terminate the process.
  foreign.join();
}

TEST(StartupHeadlessWindowTest, QuitClosesItWithoutAsking) {
  HeadlessServerWindow window;
  ServerWindowOptions options;
  std::atomic<int> asked = 0;
  std::atomic<int> shut = 0;
  // Quit comes while Run is still in its start hook, so the window has to remember it until it
  // begins to wait.
  options.on_startup = [&](const ctx::Context& c) { window.Quit(c); };
  // Would answer true and so keep the window open, if a quit asked it at all.
  options.on_before_close = [&](const ctx::Context&) { return ++asked > 0; };
  options.on_shutdown = [&](const ctx::Context&) { ++shut; };
  EXPECT_TRUE(window.Run(options));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(shut, 1);
}

}  // namespace
}  // namespace kalvento::app::server
