// The API handler behind the real TLS 1.3 server on 127.0.0.1, spoken to by
// curl (with the bundle this build embeds); the server's refusals and its
// graceful shut-down.

#include "internal/httpapi/chain/server.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/deadline.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/httpapi.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/httpapi/origin/origin.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/response/retry_after.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/webui/embed.h"

// Every thread the process starts passes here, so a test can count them.
namespace {
// Atomic because threads may be started from several threads at once. The count covers the whole
// process, other tests included, so it means something only as a difference between two readings.
std::atomic<int> threads_started{0};
}  // namespace

// This definition takes the place of the library's function for the whole process, so it needs C
// linkage and exactly this signature.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // RTLD_NEXT looks up the next definition after this one, the library's own; calling
  // pthread_create by name here would call this function again without end. The static keeps the
  // pointer, so the lookup is done once.
  static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  // Counted before the real call, so an attempt that fails counts too.
  threads_started.fetch_add(1);
  return real(thread, attr, start, arg);
}

namespace kalvento::httpapi::chain {
namespace {

using httpx::servertest::RunCommand;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// Made on first use and shared by every test after it. The object is never deleted, so no
// destructor runs at exit while something might still read it.
const httpx::clienttest::Certificates& Certs() {
  static const auto* certs =
      new httpx::clienttest::Certificates(httpx::clienttest::MakeCertificates({"127.0.0.1"}));
  return *certs;
}

// Returns a fresh value at each call, so a test can break one field of its copy without touching
// the others. The minimum version stays at the default of the type, which the server accepts.
httpx::TLSConfig TLS13() {
  httpx::TLSConfig config;
  config.certificates.push_back({Certs().cert_pem, Certs().key_pem});
  return config;
}

// One answer as curl printed it with -i.
struct CurlAnswer {
  // Stays 0 when curl printed no complete HTTP/1.1 head, so a failed connection shows up as a
  // wrong status in the test's comparison.
  int status = 0;
  std::string head;
  std::string body;

  std::optional<std::string> Field(std::string_view name) const {
    httpx::servertest::Answer a;
    a.head = head;
    return a.Field(name);
  }
};

// The address and path stand inside single quotes on the command line, so neither may hold one;
// args goes in as it is, and callers quote their own header values. With -k curl accepts the
// certificate made for the test, and after 10 s it gives up, so a hanging server fails the test
// rather than blocking it.
CurlAnswer Curl(const std::string& addr, const std::string& args, std::string_view path) {
  const auto run = RunCommand("curl -sk --tlsv1.3 -i --max-time 10 " + args + " 'https://" + addr +
                              std::string(path) + "'");
  CurlAnswer a;
  const std::size_t end = run.output.find("\r\n\r\n");
  if (!run.output.starts_with("HTTP/1.1 ") || end == std::string::npos) return a;
  // "HTTP/1.1 " is nine characters long, so atoi starts at the code and stops at the space after
  // it: "HTTP/1.1 404 Not Found" gives 404.
  a.status = std::atoi(run.output.c_str() + 9);
  // The match is at the line end of the last field. Adding 2 keeps that line end, so every line of
  // the head ends alike; the body starts 4 further on, past the empty line.
  a.head = run.output.substr(0, end + 2);
  a.body = run.output.substr(end + 4);
  return a;
}

// The handler served over TLS until the test ends.
class ServedOverTLS {
 public:
  // Port 0 lets the system choose a free port, so tests don't collide. The listener exists once
  // NewTLSServer returns, so addr() is known before Serve has begun on its thread.
  explicit ServedOverTLS(httpx::Handler handler) {
    auto listening = NewTLSServer("127.0.0.1:0", std::move(handler), std::nullopt, TLS13());
    EXPECT_TRUE(listening.has_value());
    // Must be set before the serving thread starts, as that thread reads server_ through this. For
    // the same reason the object must stay in its place while it serves.
    server_ = std::move(listening->server);
    auto [c, cancel] = ctx::WithCancel(ctx::Background());
    cancel_ = cancel;
    // launch::async forces a thread of its own; a deferred call would serve nothing until someone
    // asked for the result. The lambda is mutable so that the listener can be moved out of its
    // capture into Serve.
    serving_ =
        std::async(std::launch::async, [this, c = c, l = std::move(listening->listener)]() mutable {
          return server_->Serve(c, std::move(l));
        });
  }
  ~ServedOverTLS() { errs::Discard(Stop()); }  // the tests look at the answers, not the ending
  const std::string& addr() const { return server_->Addr(); }
  // Cancels the context and waits until Serve has returned, so the server isn't destroyed under a
  // running thread. get() leaves the future invalid, so a second call, such as the destructor's
  // after a test's own, returns plain success.
  errs::Result<void> Stop() {
    cancel_();
    return serving_.valid() ? serving_.get() : errs::Result<void>();
  }

 private:
  std::unique_ptr<Server> server_;
  ctx::CancelFunc cancel_;
  std::future<errs::Result<void>> serving_;
};

TEST(TLSHandlerTest, AnswersOverTLSWithHeadersAccessAndSessions) {
  fixtures::Fixture f;
  // A promise can't be copied, but the route functions are, so they share it through a pointer.
  auto probe = std::make_shared<std::promise<errs::Error>>();
  f.options.extra_routes = [probe](APIMux& mux) {
    mux.Handle("GET /api/v1/health",
               [](httpx::ResponseWriter& w, httpx::Request&) { w.WriteHeader(204); });
    mux.Handle("GET /api/v1/orders",
               [](httpx::ResponseWriter& w, httpx::Request&) { w.WriteHeader(204); });
    // Holds the request until its context ends and then hands the reason to the test. A promise
    // takes one value only, so this route may be requested once per test.
    mux.Handle("GET /api/v1/hang", [probe](httpx::ResponseWriter&, httpx::Request& r) {
      r.context.Wait();
      probe->set_value(r.context.Err());
    });
  };
  auto api = f.Build();
  ServedOverTLS served(api->handler());
  const std::string session = "-H 'Cookie: kalvento_session=" + f.Token() + "' ";

  struct Case {
    std::string name;
    std::string args;
    std::string path;
    int status;
    std::string code;
  };
  // The cases tell refusals apart: an unknown API path is a 404 with or without a session, a known
  // one that needs a session is a 401 without it, and a wrong method is a 405. An empty code means
  // the body isn't checked.
  const Case cases[] = {
      {"API 404", "", "/api/v1/nothing", 404, "resource.not_found"},
      {"API 404 with session", session, "/api/v1/nothing", 404, "resource.not_found"},
      {"web page", "", "/orders/5", 200, ""},
      {"resume by GET", "", "/api/v1/installation/resume", 405, "request.method_not_allowed"},
      {"installation without session", "-X POST", "/api/v1/installation/server", 409,
       "setup.already_completed"},
      {"session needed", "", "/api/v1/orders", 401, "auth.required"},
      {"with session", session, "/api/v1/orders", 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CurlAnswer a = Curl(served.addr(), c.args, c.path);
    EXPECT_EQ(a.status, c.status) << a.head;
    if (!c.code.empty()) {
      EXPECT_THAT(a.body, HasSubstr("\"code\":\"" + c.code + "\""));
    }
    // Checked for refusals as well as successes, so the step that sets these fields has to take
    // effect even when a later step answers the request.
    for (const char* name : {"x-content-type-options", "x-frame-options", "referrer-policy",
                             "cross-origin-opener-policy", "cross-origin-resource-policy",
                             "permissions-policy", "content-security-policy"}) {
      EXPECT_TRUE(a.Field(name).has_value()) << name;
    }
    EXPECT_THAT(a.Field("x-request-id").value_or(""), MatchesRegex("[0-9a-f]{32}"));
  }
  EXPECT_EQ(Curl(served.addr(), "", "/api/v1/installation/resume").Field("allow"), "POST");

  // A forged cookie on an open path is answered, and deleted.
  const CurlAnswer forged =
      Curl(served.addr(), "-H 'Cookie: kalvento_session=kv1.forged'", "/api/v1/health");
  // The cookie fails verification in AuthenticateSession, which calls ClearSession and still runs
  // the next handler. So the route's own 204 arrives together with the field marking the ended
  // session and a cookie of age 0.
  EXPECT_EQ(forged.status, 204);
  EXPECT_EQ(forged.Field("x-kalvento-session-ended"), "1");
  EXPECT_THAT(forged.Field("set-cookie").value_or(""),
              HasSubstr("kalvento_session=; Path=/; Max-Age=0"));

  // A client that hangs up cancels its handler; the request is logged 499.
  f.log->Clear();
  // curl gives up after half a second and closes the connection while the handler is still
  // waiting, hence the exit code other than 0 expected below.
  const auto hung = RunCommand("curl -sk --tlsv1.3 --max-time 0.5 " + session + " 'https://" +
                               served.addr() + "/api/v1/hang'");
  EXPECT_NE(hung.exit_code, 0);
  auto ended = probe->get_future();
  // The limit turns a cancellation that never arrives into a failed test instead of an endless
  // wait.
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(errs::Is(ended.get(), ctx::kCanceled));
  // The handler sets the promise before it returns, and the request line may be written only after
  // that, so the test polls for the line for up to 5 s.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (f.RequestLines().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(f.RequestLines().empty());
  EXPECT_THAT(f.RequestLines()[0], MatchesRegex("level=INFO msg=request method=GET "
                                                "path=/api/v1/hang status=499 .* canceled=true"));
}

TEST(TLSHandlerTest, ServesTheBuiltBundleWithTheDocumentBySession) {
  fixtures::Fixture f;
  f.options.web_fs = webui::Bundle();
  auto api = f.Build();
  ServedOverTLS served(api->handler());
  const std::string session = "-H 'Cookie: kalvento_session=" + f.Token() + "' ";
  const std::string index(*webui::Bundle()->ReadFile("index.html"));

  // The same URL gives two documents. Without a session it is a sign-in page that must not be
  // stored; with one it is the bundle's index.html, byte for byte. That is why both answers must
  // carry "Vary: Cookie".
  const CurlAnswer signin = Curl(served.addr(), "", "/");
  EXPECT_EQ(signin.status, 200);
  EXPECT_EQ(signin.Field("cache-control"), "no-store");
  EXPECT_EQ(signin.Field("vary"), "Cookie");
  EXPECT_THAT(signin.body, ::testing::StartsWith("<!doctype html>\n<html lang=\"de\">"));
  EXPECT_THAT(signin.body, HasSubstr(R"(<meta name="robots" content="noindex, nofollow">)"));
  EXPECT_NE(signin.body, index);

  const CurlAnswer shell = Curl(served.addr(), session, "/");
  EXPECT_EQ(shell.status, 200);
  EXPECT_EQ(shell.Field("cache-control"), "no-cache, must-revalidate");
  EXPECT_EQ(shell.Field("vary"), "Cookie");
  EXPECT_EQ(shell.body, index);

  // A missing file is plain text; an unknown API path keeps the JSON answer.
  const CurlAnswer missing = Curl(served.addr(), session, "/assets/missing.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  const CurlAnswer api_missing = Curl(served.addr(), session, "/api/v1/missing.js");
  EXPECT_EQ(api_missing.status, 404);
  EXPECT_THAT(api_missing.body, HasSubstr(R"("path":"/api/v1/missing.js")"));
  // The skip leaves the test here, so checks that hold for either kind of build belong above it
  // and those that need the real bundle below.
  if (webui::IsPlaceholder()) GTEST_SKIP() << "this build embeds the placeholder page";

  const CurlAnswer icon = Curl(served.addr(), "", "/favicon.svg");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.Field("content-type"), "image/svg+xml");
  EXPECT_EQ(icon.Field("cache-control"), "no-cache");
}

TEST(OtherChainsTest, AConsoleChainGivesABare429ItsRetryAfter) {
  const logx::Logger logger(std::make_shared<logx::CaptureHandler>());
  auto mux = std::make_shared<httpx::ServeMux>();
  mux->Handle("GET /api/v1/limited", [](httpx::ResponseWriter& w, httpx::Request&) {
    response::Error(w, apperr::New("auth.rate_limited"));
  });
  mux->Handle("GET /api/v1/busy", [](httpx::ResponseWriter& w, httpx::Request&) {
    response::Error(w, apperr::New("internal.unavailable"));
  });
  mux->Handle("GET /api/v1/own", [](httpx::ResponseWriter& w, httpx::Request&) {
    response::RetryAfter(w, 5s);
    response::Error(w, apperr::New("auth.rate_limited"));
  });
  const httpx::Handler routes = mux->Handler();
  const httpx::Handler console =
      Chain(routes,
            {RecoverPanics(logger), RequestID(), SecurityHeaders(), response::GuardRetryAfter(60s),
             LogRequests(logger, nullptr, nullptr), NoteRegisteredActivityRoute(mux, mux),
             EnforceRequestBudget(RouteBudget), origin::Guard(std::nullopt)});
  // The console's steps without GuardRetryAfter and the request budget, over the same routes. It
  // shows that the Retry-After of the bare 429 comes from the guard and not from response::Error.
  const httpx::Handler relay =
      Chain(routes, {RecoverPanics(logger), RequestID(), SecurityHeaders(),
                     LogRequests(logger, nullptr, nullptr), NoteRegisteredActivityRoute(mux, mux),
                     origin::Guard(std::nullopt)});
  // Calls the chain directly, without a socket, with a new recorder each time. An empty string in
  // the result means that the answer has no Retry-After.
  const auto serve = [](const httpx::Handler& h, std::string_view target) {
    httpx::ResponseRecorder rec;
    httpx::Request r = fixtures::MakeRequest("GET", target);
    h(rec, r);
    return std::make_pair(rec.code(), rec.result_header().Get("Retry-After"));
  };
  // The guard fills in its 60 s only where a 429 has no value: a route that set 5 s keeps it, and
  // a 503 is left alone.
  EXPECT_EQ(serve(console, "/api/v1/limited"), std::make_pair(429, std::string("60")));
  EXPECT_EQ(serve(console, "/api/v1/own"), std::make_pair(429, std::string("5")));
  EXPECT_EQ(serve(console, "/api/v1/busy"), std::make_pair(503, std::string("")));
  EXPECT_EQ(serve(relay, "/api/v1/limited"), std::make_pair(429, std::string("")));
}

TEST(ServerTest, RefusesTLSConfigurationsBelowTLS13OrIncomplete) {
  const httpx::Handler h = [](httpx::ResponseWriter& w, httpx::Request&) { w.WriteHeader(204); };
  const std::string version = "httpapi: a TLS 1.3 server identity is required";
  const std::string identity = "httpapi: server certificate and private key are required";
  struct Case {
    std::string name;
    std::optional<httpx::TLSConfig> config;
    std::string text;  // "" when accepted
  };
  httpx::TLSConfig tls12 = TLS13();
  tls12.min_version = httpx::kVersionTLS12;
  // Only the maximum is lowered, so the range is empty although the minimum by itself would be
  // accepted.
  httpx::TLSConfig inverted = TLS13();
  inverted.max_version = httpx::kVersionTLS12;
  httpx::TLSConfig bounded = TLS13();
  bounded.max_version = httpx::kVersionTLS13;
  // The certificate entry stays and only its key is emptied, which gives the identity message; a
  // configuration without any entry is refused with the version message instead.
  httpx::TLSConfig no_key = TLS13();
  no_key.certificates[0].private_key_pem.clear();
  const Case cases[] = {
      {"missing", std::nullopt, version},
      {"TLS 1.2 with a valid certificate", tls12, version},
      {"maximum below minimum", inverted, version},
      {"no certificate", httpx::TLSConfig{}, version},
      {"no private key", no_key, identity},
      {"TLS 1.3 only", bounded, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = NewTLSServer("127.0.0.1:0", h, std::nullopt, c.config);
    if (c.text.empty()) {
      ASSERT_TRUE(built.has_value()) << built.error().Message();
      EXPECT_THAT(built->server->Addr(), MatchesRegex("127\\.0\\.0\\.1:[1-9][0-9]*"));
    } else {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error().Message(), c.text);
    }
  }
  // Listening starts in NewServer, not in Serve, so the address is already taken. The result must
  // stay alive until the second attempt, as it holds the listener.
  const auto busy = NewServer("127.0.0.1:0", h, std::nullopt);
  ASSERT_TRUE(busy.has_value());
  EXPECT_FALSE(NewServer(busy->server->Addr(), h, std::nullopt).has_value());
}

// Serves one request that takes `work` (or until its context ends when
// `stuck`), ends the context while it runs, and reports how Serve ended.
struct ShutdownRun {
  errs::Result<void> served;
  // Measured from just before the context is cancelled until Serve has returned.
  std::chrono::steady_clock::duration took{};
  // Whether the handler had finished its work when Serve returned.
  bool finished_before_return = false;
  // The code curl printed; it prints 000 when it got no answer, which becomes 0.
  int status = 0;
  std::vector<std::string> lines;
};

ShutdownRun RunShutdown(std::chrono::milliseconds work, bool stuck,
                        std::optional<std::chrono::nanoseconds> grace = std::nullopt) {
  auto log = std::make_shared<logx::CaptureHandler>();
  auto entered = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // Captures copies of the shared pointers, so the handler never refers to locals of RunShutdown.
  // It marks its work as finished before it writes the answer. The promise allows one request per
  // run.
  const httpx::Handler h = [=](httpx::ResponseWriter& w, httpx::Request& r) {
    entered->set_value();
    if (stuck) {
      r.context.Wait();
      return;
    }
    std::this_thread::sleep_for(work);
    finished->store(true);
    w.WriteHeader(204);
  };
  auto listening = NewTLSServer("127.0.0.1:0", h, logx::Logger(log), TLS13());
  EXPECT_TRUE(listening.has_value());
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  Server& server = *listening->server;
  // Has to come before the serving thread starts, as SetShutdownGrace counts only when called
  // before Serve.
  if (grace) server.SetShutdownGrace(*grace);
  auto serving =
      std::async(std::launch::async, [&, c = c, l = std::move(listening->listener)]() mutable {
        return server.Serve(c, std::move(l));
      });
  // The 40 s are longer than the default grace of 20 s, so a cut connection is the server's doing
  // and not curl's.
  auto client = std::async(std::launch::async, [&] {
    return RunCommand("curl -sk --tlsv1.3 -o /dev/null -w '%{http_code}' --max-time 40 'https://" +
                      server.Addr() + "/'");
  });
  // Without this wait the context could end before the request reached the handler, and the run
  // would test a shutdown with nothing to wait for.
  entered->get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  cancel();
  ShutdownRun run;
  run.served = serving.get();
  run.took = std::chrono::steady_clock::now() - start;
  // Read straight after Serve returned and before waiting for the client; read later, it could be
  // true for a handler that outlived Serve.
  run.finished_before_return = finished->load();
  run.status = std::atoi(client.get().output.c_str());
  run.lines = log->Lines();
  return run;
}

TEST(ServerTest, LetsARunningRequestFinishAfterTheContextEnds) {
  const ShutdownRun run = RunShutdown(1s, false);
  EXPECT_TRUE(run.served.has_value());
  EXPECT_TRUE(run.finished_before_return);
  EXPECT_EQ(run.status, 204);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0], "level=INFO msg=\"shutting down\" grace=20s");
}

TEST(ServerTest, CutsAStuckRequestAfterTheGrace) {
  // The production grace is 20 s; the cut is the same after a shorter one.
  constexpr auto kGrace = 1s;
  const ShutdownRun run = RunShutdown(0ms, true, kGrace);
  // The lower bound shows that the stuck request got its full grace; the upper one leaves 10 s for
  // a slow machine and still catches a Serve that waits for the handler without limit.
  EXPECT_GE(run.took, kGrace);
  EXPECT_LT(run.took, kGrace + 10s);
  EXPECT_NE(run.status, 204);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "level=INFO msg=\"shutting down\" grace=1s");
  EXPECT_THAT(run.lines[1], HasSubstr("level=WARN msg=\"graceful shutdown timed out, closing "
                                      "connections\" error="));
}

// The API handler behind the plain server with a short write limit, the
// budget of "/api/v1/blocked" as long as that limit (as the 120 s of both
// are in production).
class BudgetOverTheWireTest : public ::testing::Test {
 protected:
  static constexpr auto kLimit = 500ms;

  BudgetOverTheWireTest() {
    f_.options.extra_routes = [release = release_](APIMux& mux) {
      mux.Handle("GET /api/v1/quick",
                 [](httpx::ResponseWriter& w, httpx::Request&) { w.WriteHeader(204); });
      // Blocked whatever its context says, as on a frozen database.
      mux.Handle("GET /api/v1/blocked", [release](httpx::ResponseWriter& w, httpx::Request&) {
        // The limit of 10 s ends the handler even if the gate is never opened.
        release->wait_for(10s);
        errs::Discard(w.Write("late"));
      });
    };
    f_.options.request_budget = [](const httpx::Request&) -> std::chrono::nanoseconds {
      return kLimit;
    };
    api_ = f_.Build();
    httpx::ServerOptions o;
    o.handler = api_->handler();
    o.write_timeout = kLimit;
    server_ = std::make_unique<httpx::servertest::TestServer>(std::move(o));
  }
  ~BudgetOverTheWireTest() override {
    // Opened before the server goes, so that a handler still blocked can return at once instead of
    // sitting out its 10 s.
    gate_.set_value();
    server_.reset();
  }

  // Asks for no closing of the connection, so a test can send several of these over one client.
  std::string Get(std::string_view path) const {
    return "GET " + std::string(path) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: kalvento_session=" + f_.Token() + "\r\n\r\n";
  }

  fixtures::Fixture f_;
  std::promise<void> gate_;
  // Built from gate_, so it must be declared after it. The constructor's lambda copies the
  // pointer, which is already set when the body runs.
  std::shared_ptr<std::shared_future<void>> release_ =
      std::make_shared<std::shared_future<void>>(gate_.get_future().share());
  std::unique_ptr<API> api_;
  std::unique_ptr<httpx::servertest::TestServer> server_;
};

TEST_F(BudgetOverTheWireTest, DeliversTheTimeoutWhileTheHandlerIsStillBlocked) {
  httpx::servertest::RawClient client(server_->port());
  ASSERT_TRUE(client.Send(Get("/api/v1/blocked")));
  const httpx::servertest::Answer a = httpx::servertest::ReadAnswer(client);
  EXPECT_EQ(a.status, 504);
  EXPECT_THAT(a.body, HasSubstr(R"("code":"internal.timeout")"));
  EXPECT_EQ(a.Field("connection"), "close");
  // The handler is still blocked: the answer came from the budget's timer.
  EXPECT_EQ(release_->wait_for(0s), std::future_status::timeout);
}

// A client that shuts its side for sending after the request counts as
// gone: it gets the chain's answer when that came first, or none at all,
// never an empty success.
TEST_F(BudgetOverTheWireTest, NeverAnswersAClientThatStoppedSendingWithAnEmptySuccess) {
  // Without a session: refused by the chain's session step.
  const std::string anonymous = "GET /api/v1/quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::pair<std::string, int> cases[] = {
      {anonymous, 401},
      {Get("/api/v1/quick"), 204},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request);
    // The end of sending races the chain's steps: tried a few times.
    for (int round = 0; round < 10; ++round) {
      httpx::servertest::RawClient client(server_->port());
      ASSERT_TRUE(client.Send(request));
      // Closes the sending side only: the server sees the end of input while the client can still
      // read an answer.
      ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);
      const std::string answer = client.ReadAll();
      // A timeout can leave the answer empty too, so it is ruled out before an empty answer is
      // accepted as the client being treated as gone.
      ASSERT_FALSE(client.timed_out()) << "round " << round;
      if (answer.empty()) continue;
      ASSERT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(status) + " "))
          << "round " << round << ": " << answer;
    }
  }
}

TEST_F(BudgetOverTheWireTest, StartsNoThreadPerRequest) {
  httpx::servertest::RawClient client(server_->port());
  const auto round = [&] {
    EXPECT_TRUE(client.Send(Get("/api/v1/quick")));
    return httpx::servertest::ReadAnswer(client).status;
  };
  // The server's own threads start with the first requests.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(round(), 204);
  // Taken after the warm-up, so the server's starting threads don't count. One thread per request
  // would add 1000 to it, far above the limit of 50.
  const int before = threads_started.load();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(round(), 204);
  // The handler pool may add a thread now and then (more on a loaded machine,
  // where handlers wait longer for a core), never one per request.
  EXPECT_LT(threads_started.load() - before, 50);
}

// Sign-in, session view and logout as a browser does them: curl over TLS
// with a cookie jar.
class TLSSignInTest : public fixtures::RoutesTest {};

TEST_F(TLSSignInTest, SignsInKeepsTheSessionAndLogsOut) {
  CompleteFor(nord_);
  ServedOverTLS served(Api().handler());
  // One jar per process: test runs of other checkouts share the temporary folder.
  const std::string jar =
      ::testing::TempDir() + "/tls-sign-in-jar-" + std::to_string(::getpid()) + ".txt";
  // A jar left by an earlier process with the same number would send an old cookie with the
  // sign-in.
  std::remove(jar.c_str());
  // -b reads the jar and -c writes it back, so a cookie set or deleted by one call carries over to
  // the next, though each call is a new curl process.
  const std::string keep = "-b '" + jar + "' -c '" + jar + "' ";
  const accounts::accountstest::FakeUser anna = signin::fixtures::Anna();

  const CurlAnswer login =
      Curl(served.addr(),
           keep + "-X POST -H 'Content-Type: application/json' -d '" + R"({"email":")" +
               anna.email + R"(","password":")" + anna.password + R"("}')",
           "/api/v1/auth/login");
  ASSERT_EQ(login.status, 200) << login.head << login.body;
  EXPECT_THAT(login.body, HasSubstr(R"("user":{"id":"u-anna")"));
  EXPECT_THAT(login.Field("set-cookie").value_or(""),
              MatchesRegex("kalvento_session=kv1\\.[^;]+; Path=/; Max-Age=2592000; HttpOnly; "
                           "Secure; SameSite=Lax"));
  // "kalvento_session=" is 17 characters long, so the token runs from position 17 to the first
  // semicolon. It is kept here because the logout removes it from the jar.
  const std::string token =
      login.Field("set-cookie")->substr(17, login.Field("set-cookie")->find(';') - 17);

  const CurlAnswer view = Curl(served.addr(), keep, "/api/v1/auth/session");
  EXPECT_EQ(view.status, 200) << view.body;
  EXPECT_THAT(view.body, HasSubstr(R"("pharmacy":{"id":"apotheke-nord")"));

  const CurlAnswer out = Curl(served.addr(), keep + "-X POST", "/api/v1/auth/logout");
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(Curl(served.addr(), keep, "/api/v1/auth/session").status, 401)
      << "the jar's cookie was deleted";
  // Sends the token from before the logout by hand. A token that failed verification would go on
  // as a caller without a session; the idle-timeout code shows that it is refused as a session
  // that has ended.
  const CurlAnswer old =
      Curl(served.addr(), "-H 'Cookie: kalvento_session=" + token + "'", "/api/v1/auth/session");
  EXPECT_EQ(old.status, 401);
  EXPECT_THAT(old.body, HasSubstr("auth.session_idle_timeout"));
  std::remove(jar.c_str());
}

}  // namespace
}  // namespace kalvento::httpapi::chain
