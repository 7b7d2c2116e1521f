/*
 * Drives the continuation through its public methods against a probe that supplies a fake
 * configuration, installation flow, runtime and page. Their answers have different bodies, so a
 * test can tell who served a request. The probe's fields bring about an outcome, and its counters
 * and kept sinks show how often things were loaded, built and closed. The cases run from
 * activation in place, by load or by callback, to starts that succeed, fail or end in the page.
 */
#include "app/server/native_server_continuation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/apptest/native_server_test_support.h"
#include "app/apptest/test_support.h"
#include "app/logging/log_sink.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::app::server {
namespace {

using apptest::NativeStartupProbe;

std::string ContinuationBodyOf(const httpx::Handler& h, std::string method,
                               std::string_view target) {
  return apptest::NativeServe(h, std::move(method), target).body;
}

TEST(StartupContinuationTest, APendingInstallationIsActivatedInPlaceBySetUpState) {
  // Activation can change the process's default logger, so each test puts it back at its end.
  logx::ScopedDefaultCapture restore_default;
  apptest::NativeStartupProbe probe;
  auto made = NewNativeServerContinuation(probe.Startup());
  ASSERT_TRUE(made) << made.error().Message();
  std::shared_ptr<NativeServerContinuation> c = *made;
  EXPECT_TRUE(c->Pending());
  EXPECT_FALSE(c->Unavailable());
  // Taken once while the flow is served and used to the end: after activation the same handler
  // must reach the runtime.
  const httpx::Handler window = c->Handler();
  // Serving begins before there is a runtime, so this thread waits inside Serve until a
  // set-up-state request activates one.
  std::jthread serving([&] { EXPECT_TRUE(c->Serve(ctx::Background())); });

  EXPECT_EQ(ContinuationBodyOf(window, "GET", "/api/v1/info"), "installation GET /api/v1/info");
  // Only GET of the set-up state may activate; the installation handler
  // answers every other method itself.
  EXPECT_EQ(ContinuationBodyOf(window, "POST", "/api/v1/setup/state"),
            "installation POST /api/v1/setup/state");
  // The configuration is loaded again but is still pending, so the request falls through to the
  // installation handler and nothing is built.
  EXPECT_EQ(ContinuationBodyOf(window, "GET", "/api/v1/setup/state"),
            "installation GET /api/v1/setup/state");
  EXPECT_EQ(probe.builds, 0);
  EXPECT_EQ(c->OnlineClients(ctx::Background()).error(), kErrNativeRuntimeNotActive);
  EXPECT_EQ(c->Backups().error(), probe.setup_required);

  // An installation that became active changes nothing by itself: the info request still reaches
  // the flow, and the set-up-state request after it activates and is answered by the new runtime.
  probe.active = true;
  EXPECT_EQ(ContinuationBodyOf(window, "GET", "/api/v1/info"), "installation GET /api/v1/info");
  EXPECT_EQ(ContinuationBodyOf(window, "GET", "/api/v1/setup/state"),
            "runtime /api/v1/setup/state");
  probe.runtime->AwaitServing();
  EXPECT_EQ(ContinuationBodyOf(window, "GET", "/api/v1/info"), "runtime /api/v1/info");
  EXPECT_EQ(probe.builds, 1);
  // A runtime exists now but its builder named no offers, so the error changes from not active to
  // unavailable.
  EXPECT_EQ(c->OnlineClients(ctx::Background()).error(), kErrNativeOnlineClientsUnavailable);
  EXPECT_EQ(c->Backups().error().Message(), "backup.failed");
  ASSERT_EQ(probe.sinks.size(), 1u);
  ASSERT_NE(probe.sinks[0].File, nullptr);
  ASSERT_TRUE(probe.sinks[0].File->Flush());  // the log file is written in batches
  EXPECT_NE(apptest::Slurp(probe.sinks[0].Path).find("logging to file"), std::string::npos);

  // The background context never ends, so it is Close that lets Serve return; joining before it
  // would wait for good.
  EXPECT_TRUE(c->Close());
  serving.join();
  EXPECT_EQ(probe.runtime->Closes(), 1);
  // Once there is a runtime, Close takes its branch and leaves the installation handler's closer
  // uncalled.
  EXPECT_EQ(probe.installation_closes, 0);
}

// The runtime's workstations and backups are asked for only where its
// builder named them; the fake offers both either way.
TEST(StartupContinuationTest, TheRuntimeIsAskedOnlyForWhatItsBuilderNamed) {
  logx::ScopedDefaultCapture restore_default;
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    apptest::NativeStartupProbe probe;
    probe.active = true;
    probe.name_offers = named;
    auto made = NewNativeServerContinuation(probe.Startup());
    ASSERT_TRUE(made) << made.error().Message();
    std::shared_ptr<NativeServerContinuation> c = *made;
    auto online = c->OnlineClients(ctx::Background());
    auto backups = c->Backups();
    // The fake's own backup error proves that the call reached it; unnamed, the continuation
    // answers without asking the runtime.
    if (named) {
      EXPECT_EQ(online.value(), std::vector<std::string>{"kasse-1"});
      EXPECT_EQ(backups.error(), apptest::FakeNativeRuntime::kErrFakeBackups);
    } else {
      EXPECT_EQ(online.error(), kErrNativeOnlineClientsUnavailable);
      EXPECT_EQ(backups.error().Message(), "backup.failed");
    }
    EXPECT_TRUE(c->Close());
  }
}

TEST(StartupContinuationTest, TheSetUpStateContinuationActivatesWithItsCallback) {
  logx::ScopedDefaultCapture restore_default;
  apptest::NativeStartupProbe probe;
  // With this the window has a set-up-state continuation, so ServeGated hands it the callback
  // instead of loading the configuration.
  probe.offer_setup_state = true;
  probe.build_err = errs::New("store: cannot open");
  auto made = NewNativeServerContinuation(probe.Startup());
  ASSERT_TRUE(made) << made.error().Message();
  std::shared_ptr<NativeServerContinuation> c = *made;
  const httpx::Handler window = c->Handler();
  const std::shared_ptr<logx::Handler> before = c->Logger().Handler();

  // A failed activation keeps the installation flow, its logger and the
  // process default, and gives up the new log file.
  EXPECT_EQ(ContinuationBodyOf(window, "GET", "/api/v1/setup/state"), "still installing");
  EXPECT_EQ(probe.loads, 1);  // only the start's: the continuation brings the configuration
  EXPECT_EQ(c->Logger().Handler(), before);
  EXPECT_EQ(logx::Default().Handler(), before);
  ASSERT_EQ(probe.sinks.size(), 1u);
  ASSERT_NE(probe.sinks[0].File, nullptr);
  // A write refused as closed shows that the sink was given up, and the message found in the file
  // shows that the failure was logged before that.
  EXPECT_EQ(probe.sinks[0].File->Write("late\n").error(), logging::kErrFileClosed);
  EXPECT_NE(apptest::Slurp(probe.sinks[0].Path)
                .find(R"(msg="native server activation could not be completed")"),
            std::string::npos);
  EXPECT_TRUE(c->Pending());

  // The window may ask again.
  probe.build_err = errs::Error();
  EXPECT_EQ(ContinuationBodyOf(window, "GET", "/api/v1/setup/state"),
            "runtime /api/v1/setup/state");
  // Both requests reached the flow's continuation: the failed first attempt left server_ unset, so
  // the second could try again.
  EXPECT_EQ(probe.setup_state_calls, 2);
  EXPECT_NE(c->Logger().Handler(), before);
  EXPECT_TRUE(c->Close());
}

TEST(StartupContinuationTest, AnActiveInstallationServesItsRuntimeAtOnce) {
  logx::ScopedDefaultCapture restore_default;
  apptest::NativeStartupProbe probe;
  probe.active = true;
  probe.runtime_close_err = errs::New("runtime close failed");
  auto made = NewNativeServerContinuation(probe.Startup());
  ASSERT_TRUE(made) << made.error().Message();
  std::shared_ptr<NativeServerContinuation> c = *made;
  EXPECT_FALSE(c->Pending());
  EXPECT_EQ(ContinuationBodyOf(c->Handler(), "GET", "/"), "runtime /");

  auto [serving_ctx, stop] = ctx::WithCancel(ctx::Background());
  std::jthread serving([&, serving_ctx = serving_ctx] { EXPECT_TRUE(c->Serve(serving_ctx)); });
  // Without this wait, stop could come before the runtime is reached, and Serve would return
  // success without having served it.
  probe.runtime->AwaitServing();
  stop();
  serving.join();

  // The second result is the stored first one: the runtime is closed once, yet both calls report
  // its failure.
  auto first = c->Close();
  auto second = c->Close();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), second.error());
  EXPECT_EQ(first.error().Message(), "runtime close failed");
  EXPECT_EQ(probe.runtime->Closes(), 1);
  // Every request after Close is refused, whatever it asks for.
  std::shared_ptr<NativeServerContinuation> self = c;
  // With an installation active at the start, Handler returns the runtime's own handler, so
  // ServeHTTP is called directly to go through the continuation's gate.
  const httpx::Handler through_gate = [self](httpx::ResponseWriter& w, httpx::Request& r) {
    self->ServeHTTP(w, r);
  };
  for (const char* target : {"/", "/api/v1/setup/state", "/api/v1/info"}) {
    EXPECT_TRUE(apptest::NativeUnavailable(apptest::NativeServe(through_gate, "GET", target)))
        << target;
  }
}

TEST(StartupContinuationTest, StartFailuresEndTheStartUnlessThePageExplainsThem) {
  logx::ScopedDefaultCapture restore_default;
  struct Case {
    const char* name;
    std::function<void(apptest::NativeStartupProbe&)> set;
    const char* fails;  // nullptr: the page is served
  };
  const Case cases[] = {
      {"unreadable configuration",
       [](apptest::NativeStartupProbe& p) { p.load_err = errs::New("config: broken"); },
       "config: broken"},
      {"database the operator can mend",
       [](apptest::NativeStartupProbe& p) {
         // The configuration must load for the build to be tried at all; a load failure, as in the
         // case above, is never offered to the page.
         p.active = true;
         p.build_err = apperr::New("database.unreachable");
       },
       nullptr},
      {"unrelated activation failure",
       [](apptest::NativeStartupProbe& p) {
         p.active = true;
         p.build_err = errs::New("app: the data directory /x exists but is a file");
       },
       "app: the data directory /x exists but is a file"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    apptest::NativeStartupProbe probe;
    tc.set(probe);
    auto made = NewNativeServerContinuation(probe.Startup());
    if (tc.fails != nullptr) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().Message(), tc.fails);
      // The unreadable configuration fails before a sink is opened, so its loop is empty; the
      // unrelated failure opened one, which New must have closed.
      for (const logging::LogSink& sink : probe.sinks) {
        EXPECT_EQ(sink.File->Write("late\n").error(), logging::kErrFileClosed);
      }
      continue;
    }
    ASSERT_TRUE(made) << made.error().Message();
    std::shared_ptr<NativeServerContinuation> c = *made;
    EXPECT_TRUE(c->Unavailable());
    EXPECT_TRUE(apperr::HasCode(c->StartFailure(), "database.unreachable"));
    // The page answers everything, the set-up state too, and never
    // activates; serving never starts.
    EXPECT_EQ(ContinuationBodyOf(c->Handler(), "GET", "/api/v1/setup/state"), "page");
    std::shared_ptr<NativeServerContinuation> self = c;
    const httpx::Handler through_gate = [self](httpx::ResponseWriter& w, httpx::Request& r) {
      self->ServeHTTP(w, r);
    };
    EXPECT_EQ(ContinuationBodyOf(through_gate, "GET", "/api/v1/setup/state"), "page");
    EXPECT_EQ(probe.loads, 1);
    // activated_ is never signalled here, so it is the timeout that ends Serve, and an end before
    // activation counts as success.
    auto [serving_ctx, stop] = ctx::WithTimeout(ctx::Background(), std::chrono::milliseconds(20));
    EXPECT_TRUE(c->Serve(serving_ctx));
    stop();
    EXPECT_EQ(probe.builds, 1);
    EXPECT_TRUE(c->Close());
  }
}

TEST(StartupContinuationTest, ARuntimeThatIsNoRuntimeFailsTheActivation) {
  logx::ScopedDefaultCapture restore_default;
  apptest::NativeStartupProbe probe;
  probe.active = true;
  NativeServerStartup startup = probe.Startup();
  // The builder succeeds but gives a null runtime; Activate must turn that into a failure before
  // it asks the runtime for a handler.
  startup.NewServer = [](wiring::Options) -> errs::Result<NativeServerBuilt> {
    return NativeServerBuilt{};
  };
  auto made = NewNativeServerContinuation(std::move(startup));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), kErrNativeRuntimeUnavailable);
}

}  // namespace
}  // namespace kalvento::app::server
