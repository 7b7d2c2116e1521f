/*
 * Drives the native server with NativeRuntimeProbe in place of a real runtime, so that builds,
 * closes and window requests can be counted without a database. The first tests look at
 * construction: what is refused before a runtime is built, which builder a recovery takes, and
 * what a failed bind leaves behind. The last two look at a running server, one over TLS with curl
 * and openssl as clients, the other through the window handler with a request held open across
 * Close. The probe's callbacks point back at it, so a probe is declared before the server that
 * uses it.
 */
#include "app/server/native_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/apptest/native_server_test_support.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/server_tls.h"
#include "internal/services/server/serverdiagnostics/server_diagnostics.h"
#include "internal/services/startup/runtime_overlay.h"

namespace kalvento::app::server {
namespace {

using httpx::servertest::RunCommand;

// A port nobody listens on right now.
std::string FreeLoopbackPort() {
  auto l = httpx::Listen("127.0.0.1:0");
  if (!l) return "0";
  return l->Addr().substr(l->Addr().rfind(':') + 1);
}

// The record's bind address and its public origin carry the same port, so the server's URL can be
// compared with it. A failed generation gives an empty record, which shows up later as a failure
// of the test using it.
bootstrap::ServerListener LoopbackListener(const std::string& port) {
  auto l = bootstrap::GenerateServerListener("127.0.0.1:" + port, "https://127.0.0.1:" + port,
                                             clock::Now(), ossl::RandomBytes);
  return l ? *l : bootstrap::ServerListener{};
}

// The baseline the server accepts: a server deployment on PostgreSQL with a sealed connection
// string, a personal installation and a listener record. The refusal cases each spoil one of
// these. The database address is never dialled, as the probe opens no store.
startup::Config NativeProfileConfig(const bootstrap::ServerListener& listener) {
  config::Config inner;
  inner.deployment = config::kServer;
  inner.database.driver = config::kPostgres;
  inner.database.dsn = "postgres://kalvento@127.0.0.1:1/kalvento";
  inner.database.sealed_dsn = true;
  startup::Config c(std::move(inner));
  c.SetPrivateUser(true);
  c.SetNativeServer(listener);
  return c;
}

// The configuration with its process part changed.
startup::Config NativeEditedInner(const startup::Config& c,
                                  const std::function<void(config::Config&)>& edit) {
  // The edit works on a copy, and the overlay parts are set again by hand. Only the personal flag
  // and the listener are carried over; anything else set on c, such as a recovery, is lost.
  config::Config inner = c.Inner();
  edit(inner);
  startup::Config next(std::move(inner));
  next.SetPrivateUser(c.PersonalInstallation());
  if (c.NativeServer()) next.SetNativeServer(*c.NativeServer());
  return next;
}

// A runtime builder whose window handler notes the client address it sees
// and can hold a request until the request's context ends.
struct NativeRuntimeProbe {
  std::atomic<int> builds = 0;
  std::atomic<int> closes = 0;
  // Empty means that closing succeeds.
  errs::Error close_err;
  sync::Mutex mu;
  std::vector<std::string> remotes KV_GUARDED_BY(mu);
  // Set once the held request is inside the handler, so a test knows that it is in flight.
  std::atomic<bool> holding = false;
  std::optional<std::vector<std::string>> online KV_GUARDED_BY(mu);

  NativeRuntimeBuilder Builder() {
    // Runs once per runtime built and captures the probe itself, not a copy, so settings changed
    // later are still seen by the handlers.
    return [this](wiring::Options options) -> errs::Result<NativeRuntimeParts> {
      ++builds;
      EXPECT_TRUE(options.socketless_native);
      NativeRuntimeParts parts;
      parts.window = [this](httpx::ResponseWriter& w, httpx::Request& r) {
        {
          sync::MutexLock lock(mu);
          remotes.push_back(r.remote_addr);
        }
        if (r.url.path == "/hold") {
          holding = true;
          // Blocks until the request's context ends, which in these tests happens only through the
          // server's Close.
          r.context.Wait();
        }
        errs::Discard(w.Write("window"));  // recorders never fail
      };
      parts.close = [this]() -> errs::Result<void> {
        ++closes;
        if (close_err) return errs::Fail(close_err);
        return {};
      };
      // Decided while building: online has to be set before the server is made, or the runtime
      // offers no online workstations at all.
      if (online) {
        parts.online_clients = [this](const ctx::Context&) { return *online; };
      }
      return parts;
    };
  }
  NativeServerBuilders Builders() {
    // Without a recovery builder, a configuration with a pending recovery is refused; a test that
    // wants one sets it afterwards.
    return NativeServerBuilders{
        .runtime = Builder(), .recovery = nullptr, .tls = httpapi::chain::NewTLSServer};
  }
};

TEST(StartupNativeServerTest, RefusesAnythingButAProtectedNativePostgresProfile) {
  const startup::Config good = NativeProfileConfig(LoopbackListener(FreeLoopbackPort()));
  struct Case {
    const char* name;
    std::function<void(startup::Config&)> spoil;
    errs::Error want;
  };
  // Each entry breaks a single condition of the good profile. The last one leaves the profile
  // valid and fails for the missing recovery builder, hence its different error.
  const Case cases[] = {
      {"not a personal installation", [](startup::Config& c) { c.SetPrivateUser(false); },
       kErrNativeServerProfile},
      {"desktop",
       [](startup::Config& c) {
         c = NativeEditedInner(c, [](config::Config& i) { i.deployment = config::kDesktop; });
       },
       kErrNativeServerProfile},
      {"connection string not sealed",
       [](startup::Config& c) {
         c = NativeEditedInner(c, [](config::Config& i) { i.database.sealed_dsn = false; });
       },
       kErrNativeServerProfile},
      {"no listener record",
       [](startup::Config& c) {
         // Built from the process part alone, so the listener is gone while the personal flag is
         // set again; otherwise the case would fail for two reasons.
         startup::Config next(c.Inner());
         next.SetPrivateUser(true);
         c = next;
       },
       kErrNativeServerProfile},
      {"a workstation's connection",
       [](startup::Config& c) {
         const bootstrap::ServerConnection ws = *bootstrap::fixtures::DesktopProfile().connection;
         ASSERT_TRUE(c.WithNetworkConnection(false, ws.origin, "",
                                             ossl::SecretBytes(ws.device_token),
                                             startup::kNetworkResponseLimit));
       },
       kErrNativeServerProfile},
      {"recovery without maintenance runtime",
       [](startup::Config& c) { c.SetRecovery(bootstrap::ServerRecovery{}); },
       kErrNativeRecoveryUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeRuntimeProbe probe;
    // A fresh copy and a fresh probe for each case, so neither a spoiled setting nor a count
    // carries over.
    startup::Config config = good;
    c.spoil(config);
    auto made =
        NewNativeServerWith(probe.Builders(), clock::Now(), wiring::Options{.config = config});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.want);
    // The refusal must come before the builder runs, when there is no runtime yet that would need
    // closing.
    EXPECT_EQ(probe.builds, 0);
  }
}

TEST(StartupNativeServerTest, APendingRecoveryIsBuiltByTheMaintenanceRuntime) {
  // Two probes tell the builders apart: the pending recovery must reach the second and leave the
  // first untouched.
  NativeRuntimeProbe normal;
  NativeRuntimeProbe recovery;
  NativeServerBuilders builders = normal.Builders();
  builders.recovery = recovery.Builder();
  startup::Config config = NativeProfileConfig(LoopbackListener(FreeLoopbackPort()));
  config.SetRecovery(bootstrap::ServerRecovery{});
  auto made = NewNativeServerWith(builders, clock::Now(), wiring::Options{.config = config});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(normal.builds, 0);
  EXPECT_EQ(recovery.builds, 1);
}

TEST(StartupNativeServerTest, AListenerThatCannotBindClosesTheRuntime) {
  // Stays in scope to the end of the test and so keeps the port occupied while the server tries to
  // bind it.
  auto taken = httpx::Listen("127.0.0.1:0");
  ASSERT_TRUE(taken);
  const std::string port = taken->Addr().substr(taken->Addr().rfind(':') + 1);
  NativeRuntimeProbe probe;
  auto made =
      NewNativeServerWith(probe.Builders(), clock::Now(),
                          wiring::Options{.config = NativeProfileConfig(LoopbackListener(port))});
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().Message().find("bind"), std::string::npos) << made.error().Message();
  // The runtime is built before the listener is bound, so a failed bind has to close it: one
  // build, one close.
  EXPECT_EQ(probe.builds, 1);
  EXPECT_EQ(probe.closes, 1);
}

// The workstation listener is real TLS 1.3 under the profile's CA, and
// serves the network boundary while the runtime offers no network handler;
// a workstation's web user interface reports its failures there (the
// diagnostic header is required and another site is refused).
TEST(StartupNativeServerTest, ServesWorkstationsOverTLS13UnderTheProfilesCA) {
  const std::string port = FreeLoopbackPort();
  const bootstrap::ServerListener listener = LoopbackListener(port);
  httpx::servertest::TempDir dir;
  const std::string ca = dir.File("ca.pem");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // curl and openssl read it.
  std::ofstream(ca) << listener.ca_certificate_pem;

  NativeRuntimeProbe probe;
  auto made = NewNativeServerWith(
      probe.Builders(), clock::Now(),
      wiring::Options{
          .config = NativeProfileConfig(listener),
          .diagnostics = serverdiagnostics::StartServerDiagnostics(config::MapLookup({}))});
  ASSERT_TRUE(made) << made.error().Message();
  std::shared_ptr<NativeServer> server = *made;
  EXPECT_EQ(server->URL(), "https://127.0.0.1:" + port);
  auto [serving, stop] = ctx::WithCancel(ctx::Background());
  // The checks from here on do not leave the test early: a return before stop() would make the
  // thread's destructor join a server that is still serving.
  std::jthread served([&, serving = serving] { EXPECT_TRUE(server->Serve(serving)); });

  const std::string origin = "https://127.0.0.1:" + port;
  // The probe sets no network handler, so the boundary itself answers. curl exits with 0 on an
  // HTTP error, and -w appends the status after a space, hence the " 503" at the end of the
  // output.
  const auto curl =
      RunCommand("curl -sS --cacert " + ca + " -w ' %{http_code}' " + origin + "/api/v1/info");
  EXPECT_EQ(curl.exit_code, 0) << curl.output;
  EXPECT_NE(curl.output.find(R"("code":"internal.unavailable")"), std::string::npos) << curl.output;
  EXPECT_TRUE(curl.output.ends_with(" 503")) << curl.output;
  // With TLS 1.2 as the client's highest version the handshake has to fail, which curl reports by
  // its exit code.
  const auto tls12 = RunCommand("curl -sS --cacert " + ca + " --tls-max 1.2 " + origin + "/");
  EXPECT_NE(tls12.exit_code, 0) << tls12.output;
  // The empty input ends s_client after the handshake, and -verify_return_error turns a
  // certificate problem into a failed exit instead of a printed remark.
  const auto s_client = RunCommand("openssl s_client -connect 127.0.0.1:" + port +
                                   " -tls1_3 -verify_return_error -CAfile " + ca + " </dev/null");
  EXPECT_EQ(s_client.exit_code, 0) << s_client.output;
  EXPECT_NE(s_client.output.find("Verify return code: 0 (ok)"), std::string::npos)
      << s_client.output;
  EXPECT_NE(s_client.output.find("TLSv1.3"), std::string::npos) << s_client.output;

  // Ends with a space so that each case can append its headers. The body is discarded and the
  // output is the bare status, such as 204.
  const std::string report = "curl -sS --cacert " + ca +
                             " -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: "
                             "application/json' -d '{\"source\":\"error\",\"category\":"
                             "\"Unknown\"}' " +
                             origin + "/api/v1/diagnostics/frontend ";
  struct Case {
    const char* name;
    std::string headers;
    std::string status;
  };
  const Case cases[] = {
      {"report", "-H 'X-Kalvento-Diagnostic: 1'", "204"},
      {"cross-site report", "-H 'X-Kalvento-Diagnostic: 1' -H 'Sec-Fetch-Site: cross-site'", "403"},
      {"without the diagnostic header", "", "403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = RunCommand(report + c.headers);
    EXPECT_EQ(answer.exit_code, 0) << answer.output;
    EXPECT_EQ(answer.output, c.status);
  }

  // Cancelling comes first, as join returns only once Serve has.
  stop();
  served.join();
  // Serving ended, so the server closed: the window is refused too.
  EXPECT_TRUE(apptest::NativeUnavailable(apptest::NativeServe(server->Handler(), "GET", "/")));
  EXPECT_EQ(probe.closes, 1);
  EXPECT_NE(RunCommand("curl -sS --cacert " + ca + " " + origin + "/").exit_code, 0);
}

TEST(StartupNativeServerTest, WindowRequestsArriveWithoutClientAddressAndStopAtClose) {
  NativeRuntimeProbe probe;
  // A close that fails shows whether the second Close repeats the first answer or closes the
  // runtime again.
  probe.close_err = errs::New("runtime close failed");
  probe.online = std::vector<std::string>{"Kasse 1", "Labor"};
  auto made = NewNativeServerWith(
      probe.Builders(), clock::Now(),
      wiring::Options{.config = NativeProfileConfig(LoopbackListener(FreeLoopbackPort()))});
  ASSERT_TRUE(made) << made.error().Message();
  std::shared_ptr<NativeServer> server = *made;
  const httpx::Handler window = server->Handler();

  EXPECT_EQ(apptest::NativeServe(window, "GET", "/").body, "window");
  auto online = server->OnlineClients(ctx::Background());
  ASSERT_TRUE(online);
  EXPECT_EQ(*online, (std::vector<std::string>{"Kasse 1", "Labor"}));

  // A request in flight is cancelled by Close and waited for.
  std::jthread held([&] { apptest::NativeServe(window, "GET", "/hold"); });
  while (!probe.holding) std::this_thread::yield();
  // Close must not return while the held request runs. Had it been called before the handler was
  // entered, the request would have been refused and its address would be missing from the list
  // below.
  auto first = server->Close();
  held.join();
  auto second = server->Close();
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  // Both calls give the same error although the runtime was closed once, so the first result is
  // kept.
  EXPECT_EQ(first.error(), second.error());
  EXPECT_EQ(first.error().Message(), "runtime close failed");
  EXPECT_EQ(probe.closes, 1);
  EXPECT_TRUE(apptest::NativeUnavailable(apptest::NativeServe(window, "GET", "/")));
  EXPECT_TRUE(server->Serve(ctx::Background()));  // nothing left to serve
  sync::MutexLock lock(probe.mu);
  // Two entries, for "/" and "/hold", both without an address; the request made after Close never
  // reached the probe.
  EXPECT_EQ(probe.remotes, (std::vector<std::string>{"", ""}));
}

}  // namespace
}  // namespace kalvento::app::server
