/*
 * Checks the runtime from its four sides: log capture, the front-end endpoint, the panic observer
 * and start-up. Most tests build a runtime directly over two recording sinks, push one record or
 * request through it and read back the events, which shows both what was reported and to which
 * project. The start tests instead go through StartConfigured or StartProcess with endpoint
 * settings, as a process would. Table rows get a fresh set of sinks or a fresh runtime, so events
 * of one row cannot count towards the next.
 */
#include "agentkit/diagnostics/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "agentkit/diagnostics/diagnostics_test_support.h"
#include "agentkit/diagnostics/frontend.h"
#include "agentkit/diagnostics/transport.h"
#include "agentkit/httpserver/recover.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::agentkit::diagnostics {
namespace {

using testing::RecordingSink;

// A runtime for the "server" role whose reports stay in memory. The runtime shares ownership of
// the sinks, so a test can read events from the same objects the runtime writes to.
struct Sinks {
  std::shared_ptr<RecordingSink> backend = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingSink> web = std::make_shared<RecordingSink>();
  // Must stay below the two sinks: members are initialised in declaration order, and this
  // initialiser copies their pointers.
  Runtime runtime{std::make_shared<Reporting>(Reporting{*ProjectsOf("server"), backend, web})};
};

// --- log capture ---

TEST(LogCaptureTest, ReportsErrorRecordsExceptCustomerActions) {
  // One logging call and the event expected from it. When `reported` is false the remaining fields
  // are not looked at and stay empty.
  struct Case {
    const char* name;
    std::function<void(const logx::Logger&)> log;
    bool reported;
    std::string source;
    std::string message;
    std::string code;
    std::int64_t status;
  };
  const errs::Error cause = errs::New("store: version conflict");
  // The code decides whether an error is reported: "print.out_of_paper" is left to the customer,
  // "internal.error" and a missing code are reported. In the "later attribute wins" row the logger
  // carries "print.ink_empty" and the record "internal.error"; the record's code comes later, so
  // the error is reported.
  const Case cases[] = {
      {"customer action code",
       [](auto& l) { l.Error("print failed", "code", "print.out_of_paper"); }, false, "", "", "",
       0},
      {"customer action code added with With",
       [](auto& l) { l.With("code", "partner.upstream").Error("sync failed"); }, false, "", "", "",
       0},
      {"customer action code inside a group",
       [](auto& l) {
         // The code sits one level down, as fault.code, and must still be recognised; otherwise
         // grouping attributes would turn a customer action into a report.
         l.Error("scale failed", logx::Group("fault", {logx::String("code", "scale.port_in_use")}));
       },
       false, "", "", "", 0},
      {"product fault code", [](auto& l) { l.Error("lookup failed", "code", "internal.error"); },
       true, "backend", "lookup failed", "internal.error", 0},
      {"no code at all", [](auto& l) { l.Error("backup failed"); }, true, "backend",
       "backup failed", "", 0},
      {"request line of a failed request",
       [](auto& l) {
         // For a "request" record the message is rebuilt from the attributes: status 503 and the
         // code give "HTTP 503 request failed: internal.unavailable". The path is not part of it.
         // A status given as the text "503" does not count, and the message then stays "request".
         l.Error("request", "status", 503, "code", "internal.unavailable", "path", "/api/v1/x");
       },
       true, "http", "HTTP 503 request failed: internal.unavailable", "internal.unavailable", 503},
      {"request line without code", [](auto& l) { l.Error("request", "status", 500); }, true,
       "http", "HTTP 500 request failed", "", 500},
      {"status of another kind is ignored", [](auto& l) { l.Error("request", "status", "503"); },
       true, "http", "request", "", 0},
      {"later attribute wins",
       [](auto& l) { l.With("code", "print.ink_empty").Error("x", "code", "internal.error"); },
       true, "backend", "x", "internal.error", 0},
      {"warning", [](auto& l) { l.Warn("slow answer"); }, false, "", "", "", 0},
      {"handler panic line", [](auto& l) { l.Error("handler panicked", "panic", "x"); }, false, "",
       "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sinks s;
    auto written = std::make_shared<logx::CaptureHandler>();
    c.log(s.runtime.Logger(logx::Logger(written)));
    // Filtering applies to the report alone. The wrapped handler gets the record in each row,
    // including those that produce no event.
    EXPECT_EQ(written->Records().size(), 1u);
    std::vector<Event> events = s.backend->events();
    if (!c.reported) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    // An assertion rather than an expectation, because the lines below index the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].tags, (Tags{"server-backend", c.source, "internal-error"}));
    ASSERT_TRUE(events[0].details);
    EXPECT_EQ(events[0].details->message, c.message);
    EXPECT_EQ(events[0].details->code, c.code);
    EXPECT_EQ(events[0].details->status, c.status);
  }
}

// A fault under "error" is unfolded into its chain, cause first and the fault itself last. Here
// index 0 is the wrapped "store: closed" and index 1 the outer "orders: store: closed".
TEST(LogCaptureTest, FaultBecomesTheException) {
  Sinks s;
  logx::Logger log = s.runtime.Logger(logx::Logger(std::make_shared<logx::CaptureHandler>()));
  log.Error("save failed", "error", errs::Errorf("orders: %w", errs::New("store: closed")));
  // Plain text under "err" also becomes an exception, a single one. Its value is cleaned on the
  // way: everything after "smtp: " is replaced, so the name does not reach the sink.
  log.Error("mail failed", "err", "smtp: patient=Anna refused");
  std::vector<Event> events = s.backend->events();
  ASSERT_EQ(events.size(), 2u);
  ASSERT_EQ(events[0].details->exceptions.size(), 2u);
  EXPECT_EQ(events[0].details->exceptions[1].value, "orders: store: closed");
  ASSERT_EQ(events[1].details->exceptions.size(), 1u);
  EXPECT_EQ(events[1].details->exceptions[0].value, "smtp: [redacted]");
}

// The logger has to answer true for errors even though the wrapped handler, set to level 12, would
// not take them; a caller that asks first would otherwise skip the record and the report would be
// lost. Warnings still follow the wrapped handler's answer.
TEST(LogCaptureTest, ErrorReportedEvenWhenTheWrappedHandlerIsAboveError) {
  Sinks s;
  auto written = std::make_shared<logx::CaptureHandler>(logx::Level(12));
  logx::Logger log = s.runtime.Logger(logx::Logger(written));
  EXPECT_TRUE(log.Enabled(ctx::Background(), logx::Level::kError));
  EXPECT_FALSE(log.Enabled(ctx::Background(), logx::Level::kWarn));
  log.Error("index rebuild failed");
  EXPECT_TRUE(written->Records().empty());
  EXPECT_EQ(s.backend->events().size(), 1u);
}

TEST(LogCaptureTest, AbsentRuntimeOrSinkLeavesLoggingAlone) {
  auto written = std::make_shared<logx::CaptureHandler>();
  logx::Logger base(written);
  // Compares pointers: the absent runtime adds no layer at all, so the logger has the very handler
  // it was given.
  EXPECT_EQ(Runtime().Logger(base).Handler(), written);

  // With state but no sinks the logger is still wrapped, so this checks that the wrapper passes
  // With and WithGroup through unchanged: "tenant" was added before the group and stays bare,
  // "code" comes after it and is written as g.code.
  Runtime off(std::make_shared<Reporting>(Reporting{*ProjectsOf("desktop"), nullptr, nullptr}));
  off.Logger(base).With("tenant", "t1").WithGroup("g").Error("x", "code", "internal.error");
  ASSERT_EQ(written->Lines().size(), 1u);
  EXPECT_EQ(written->Lines()[0], "level=ERROR msg=x tenant=t1 g.code=internal.error");
}

// A request line handed over attribute by attribute.
class RequestLine final : public logx::AttrSource {
 public:
  explicit RequestLine(int status) : status_(status) {}
  void Emit(logx::AttrSink& sink) const override {
    sink.Int("status", status_);
    sink.String("code", "internal.unavailable");
  }

 private:
  int status_;
};

// Covers the second way into a handler, HandleAttrs, where attributes arrive from a source one at
// a time instead of inside a finished record. The report must equal the one for the same line
// logged in the usual way.
TEST(LogCaptureTest, RecordsHandedOverAttributeByAttributeAreReportedAlike) {
  Sinks s;
  auto written = std::make_shared<logx::CaptureHandler>(logx::Level::kInfo);
  const logx::Logger log = s.runtime.Logger(logx::Logger(written));
  const clock::Instant at = clock::Now();
  const logx::Handler& h = *log.Handler();
  ASSERT_TRUE(
      h.HandleAttrs(ctx::Background(), at, logx::Level::kError, "request", RequestLine(503)));
  ASSERT_TRUE(
      h.HandleAttrs(ctx::Background(), at, logx::Level::kWarn, "request", RequestLine(404)));
  // The capture handler starts at info level, so this record is neither written nor reported, yet
  // the call still has to succeed.
  ASSERT_TRUE(
      h.HandleAttrs(ctx::Background(), at, logx::Level::kDebug, "request", RequestLine(200)));
  EXPECT_EQ(written->Lines(), (std::vector<std::string>{
                                  "level=ERROR msg=request status=503 code=internal.unavailable",
                                  "level=WARN msg=request status=404 code=internal.unavailable"}));
  // Of the three calls only the 503 at error level becomes an event; the 404 is written as a
  // warning and goes no further.
  const std::vector<Event> events = s.backend->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].details->message, "HTTP 503 request failed: internal.unavailable");
  EXPECT_EQ(events[0].details->status, 503);
}

// --- front-end endpoint ---

const char kValidReport[] =
    R"({"source":"vue","category":"TypeError","details":{"message":"x is undefined",)"
    R"("exceptions":[{"type":"TypeError","value":"x is undefined","frames":[)"
    R"({"function":"setup","filename":"https://k.local/assets/app-1.js?v=2","lineno":3,"colno":9}]}]}})";

// A front-end report that is accepted as it stands. Each refusal case changes one part of it, so
// the answer can be traced to that change.
struct Post {
  std::string method = "POST";
  std::string body = kValidReport;
  std::vector<std::pair<std::string, std::string>> headers = {{"X-Kalvento-Diagnostic", "1"},
                                                              {"Content-Type", "application/json"}};
};

// Sends the request straight through the runtime's handler, without a network, and returns what
// was written. `next_called` may be null when the caller does not care whether the request was
// passed on.
httpx::ResponseRecorder Serve(const Runtime& runtime, const Post& p, bool* next_called = nullptr) {
  httpx::Request r;
  r.method = p.method;
  r.target = std::string(kFrontendPath);
  r.url.path = std::string(kFrontendPath);
  // The host and port that the Origin cases are measured against: the same name with port 9443, or
  // with a capital K, counts as another origin.
  r.host = "k.local:8443";
  r.context = ctx::Background();
  // Headers are set in order, so a later entry with the same name takes the place of an earlier
  // one. The cases built by With rely on this to override a default.
  for (const auto& [name, value] : p.headers) r.header.Set(name, value);
  r.body = httpx::StringBody(p.body);
  httpx::ResponseRecorder w;
  runtime.Handler([next_called](httpx::ResponseWriter& w, httpx::Request&) {
    if (next_called) *next_called = true;
    w.WriteHeader(200);
  })(w, r);
  return w;
}

// Appends to the default headers. With("X-Kalvento-Diagnostic", "true") therefore leaves a request
// whose marker is "true" instead of "1".
Post With(std::string header, std::string value) {
  Post p;
  p.headers.emplace_back(std::move(header), std::move(value));
  return p;
}

Post WithBody(std::string body) {
  Post p;
  p.body = std::move(body);
  return p;
}

TEST(FrontendTest, Answers) {
  std::string big = kValidReport;
  // The padding goes inside the message text, in front of its first "x", so the body remains
  // well-formed JSON and only its length can get it refused.
  big.insert(big.find("x is undefined"), std::string(70000, 'a'));
  Post get;
  get.method = "GET";
  Post no_marker;
  no_marker.headers = {{"Content-Type", "application/json"}};
  struct Case {
    const char* name;
    Post post;
    int want;
  };
  // The answer tells which check stopped the request: 405 for the method, 403 for the headers, 400
  // for the body, 204 when the report was taken. Names in the JSON are matched exactly, so
  // "Source" or a repeated "category" is refused as firmly as an unlisted member.
  const Case cases[] = {
      {"valid report", Post(), 204},
      {"same origin", With("Origin", "https://k.local:8443"), 204},
      {"same-origin fetch", With("Sec-Fetch-Site", "same-origin"), 204},
      {"empty origin", With("Origin", ""), 204},
      {"no details", WithBody(R"({"source":"error","category":"Unknown"})"), 204},
      {"null details", WithBody(R"({"source":"error","category":"Error","details":null})"), 204},
      {"line number 1,000,000,000",
       WithBody(R"({"source":"vue","category":"Error","details":{"exceptions":[{"type":"E",)"
                R"("value":"v","frames":[{"lineno":1000000000}]}]}})"),
       204},
      {"GET", get, 405},
      {"without marker header", no_marker, 403},
      {"marker header true", With("X-Kalvento-Diagnostic", "true"), 403},
      {"content type with charset", With("Content-Type", "application/json; charset=utf-8"), 403},
      {"cross-site fetch", With("Sec-Fetch-Site", "cross-site"), 403},
      {"origin of another host", With("Origin", "https://evil.example:8443"), 403},
      {"origin of another port", With("Origin", "https://k.local:9443"), 403},
      {"origin host in other case", With("Origin", "https://K.local:8443"), 403},
      {"origin that does not parse", With("Origin", "https://[::1"), 403},
      {"member not listed", WithBody(R"({"source":"vue","category":"Error","extra":1})"), 400},
      {"nested member not listed",
       WithBody(R"({"source":"vue","category":"Error","details":{"exceptions":[{"type":"E",)"
                R"("value":"v","frames":[{"line":1}]}]}})"),
       400},
      {"member name in other case", WithBody(R"({"Source":"vue","category":"Error"})"), 400},
      {"nested member name in other case",
       WithBody(R"({"source":"vue","category":"Error","details":{"exceptions":[{"Type":"E",)"
                R"("value":"v"}]}})"),
       400},
      {"duplicate member", WithBody(R"({"source":"vue","category":"Error","category":"Error"})"),
       400},
      {"duplicate nested member",
       WithBody(R"({"source":"vue","category":"Error","details":{"exceptions":[{"type":"E",)"
                R"("type":"E","value":"v"}]}})"),
       400},
      {"second JSON value", WithBody(std::string(kValidReport) + " {}"), 400},
      {"trailing white space", WithBody(std::string(kValidReport) + " \n"), 204},
      {"body of 70,000 bytes", WithBody(big), 400},
      {"wrong type", WithBody(R"({"source":1,"category":"Error"})"), 400},
      {"syntax fault", WithBody(R"({"source":"vue",)"), 400},
      {"empty body", WithBody(""), 400},
      {"category Warning", WithBody(R"({"source":"vue","category":"Warning"})"), 400},
      {"back-end source", WithBody(R"({"source":"http","category":"Error"})"), 400},
      {"line number -1",
       WithBody(R"({"source":"vue","category":"Error","details":{"exceptions":[{"type":"E",)"
                R"("value":"v","frames":[{"lineno":-1}]}]}})"),
       400},
      {"report carrying a code",
       WithBody(R"({"source":"vue","category":"Error","details":{"code":"internal.error"}})"), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sinks s;
    bool next_called = false;
    httpx::ResponseRecorder w = Serve(s.runtime, c.post, &next_called);
    EXPECT_EQ(w.code(), c.want);
    // Refused requests are answered here too; the front-end path is not handed on, whatever the
    // outcome.
    EXPECT_FALSE(next_called);
    EXPECT_TRUE(w.body().empty());
    EXPECT_EQ(w.result_header().Get("Cache-Control"), "no-store");
    EXPECT_EQ(w.result_header().Get("X-Content-Type-Options"), "nosniff");
    // A refused report must leave no trace in the sink, and an accepted one exactly one event,
    // even when it has no details.
    EXPECT_EQ(s.web->events().size(), c.want == 204 ? 1u : 0u);
    EXPECT_TRUE(s.backend->events().empty());
  }
}

TEST(FrontendTest, ReportIsCleanedAndTaggedForTheWebProject) {
  Sinks s;
  ASSERT_EQ(Serve(s.runtime, Post()).code(), 204);
  std::vector<Event> events = s.web->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].tags, (Tags{"server-web", "vue", "TypeError"}));
  EXPECT_EQ(events[0].platform, "javascript");
  // The posted file name was a full URL with a query. Scheme, host and "?v=2" are gone, leaving
  // the path without its leading slash.
  EXPECT_EQ(events[0].details->exceptions.at(0).frames.at(0).filename, "assets/app-1.js");
}

// The same report gets two different answers without a sink. A known role with reporting off still
// accepts it with 204, so pages see no difference; an unrecognised role has no projects for it and
// answers 400.
TEST(FrontendTest, ReportingOffOrUnknownRole) {
  Runtime off(std::make_shared<Reporting>(Reporting{*ProjectsOf("desktop"), nullptr, nullptr}));
  EXPECT_EQ(Serve(off, Post()).code(), 204);

  StartOptions kiosk;
  kiosk.role = "kiosk";
  auto [unknown, err] = StartConfigured(kiosk);
  EXPECT_EQ(err, kErrInvalidRole);
  EXPECT_EQ(Serve(unknown, Post()).code(), 400);
}

// Repeats the main cases over a real connection, where the host comes from the client's request
// and the body arrives from a socket rather than a string.
TEST(FrontendTest, OverARealListener) {
  Sinks s;
  int next_calls = 0;
  httpx::ServerOptions options;
  options.handler = s.runtime.Handler([&](httpx::ResponseWriter& w, httpx::Request&) {
    ++next_calls;
    w.WriteHeader(200);
  });
  auto server = std::move(*httpx::Server::Create(std::move(options)));
  // Port 0 lets the system choose a free port. The base address has to be read from the listener
  // before the next statement moves it into the serving thread.
  httpx::Listener listener = std::move(*httpx::Listen("127.0.0.1:0"));
  const std::string base = "http://" + listener.Addr();
  // Declared after the sinks and the server, so on leaving the test the thread is joined before
  // they are destroyed. That join needs Serve to have returned, which the Close at the end brings
  // about.
  std::jthread serving(
      [&, l = std::move(listener)]() mutable { errs::Discard(server->Serve(std::move(l))); });

  httpx::Client client;
  // Returns the status, or 0 when no response came, which matches none of the expected codes. An
  // empty `origin` sends no Origin header.
  auto post = [&](std::string body, std::string origin) {
    auto request = *httpx::NewClientRequest("POST", base + std::string(kFrontendPath), body);
    request.header.Set("X-Kalvento-Diagnostic", "1");
    request.header.Set("Content-Type", "application/json");
    if (!origin.empty()) request.header.Set("Origin", origin);
    auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(10));
    auto response = client.Do(c, std::move(request));
    cancel();
    EXPECT_TRUE(response) << response.error().Message();
    return response ? response->status : 0;
  };
  EXPECT_EQ(post(kValidReport, base), 204);
  EXPECT_EQ(post(kValidReport, "http://localhost:1"), 403);
  std::string big = kValidReport;
  big.insert(big.find("x is undefined"), std::string(70000, 'a'));
  EXPECT_EQ(post(big, ""), 400);
  // Three reports were posted, but the one from a foreign origin and the oversized one were
  // refused, which leaves one event.
  EXPECT_EQ(s.web->events().size(), 1u);

  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(10));
  auto other = client.Do(c, *httpx::NewClientRequest("GET", base + "/api/v1/version"));
  cancel();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  // Counts the version request alone, which shows that the three posts before it never got to the
  // application's handler.
  EXPECT_EQ(next_calls, 1);
  errs::Discard(server->Close());
}

// --- panic observer ---

TEST(PanicObserverTest, OneReportPerHandlerPanic) {
  // The category depends on whether the answer had begun when the handler failed. An informational
  // status such as 100 does not begin it, so that row expects the same category as writing
  // nothing.
  struct Case {
    const char* name;
    int written_first;  // 0: nothing written before the failure
    std::string category;
  };
  const Case cases[] = {
      {"before the answer", 0, "panic-before-response"},
      {"after an informational status", 100, "panic-before-response"},
      {"after the answer started", 200, "panic-after-response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sinks s;
    auto written = std::make_shared<logx::CaptureHandler>();
    logx::Logger log = s.runtime.Logger(logx::Logger(written));
    httpx::Handler failing = [&c](httpx::ResponseWriter& w, httpx::Request&) {
      if (c.written_first != 0) w.WriteHeader(c.written_first);
      throw errs::Panic("order state unknown");
    };
    // The order of the layers matters: the runtime's handler is outermost and puts the observer in
    // the context, the recoverer inside it catches the failure and finds the observer there.
    httpx::Handler chain = s.runtime.Handler(httpserver::RecoverWith(
        log, [](httpx::ResponseWriter& w) { w.WriteHeader(500); })(failing));
    httpx::Request r;
    r.method = "GET";
    r.url.path = "/api/v1/orders";
    r.context = ctx::Background();
    httpx::ResponseRecorder w;
    bool aborted = false;
    try {
      chain(w, r);
    } catch (const httpx::AbortHandler&) {
      aborted = true;
    }
    // Before the answer has started the recoverer can still send its 500. Afterwards the status is
    // already out, so it aborts the exchange by throwing, and the report must have been made by
    // then.
    EXPECT_EQ(aborted, c.category == "panic-after-response");
    ASSERT_EQ(written->Records().size(), 1u);
    EXPECT_EQ(written->Records()[0].message, "handler panicked");
    std::vector<Event> events = s.backend->events();
    // The recoverer's log goes through the runtime's logger as well, so the failure passes two
    // reporting paths. Log capture skips the "handler panicked" line, which keeps this at one
    // event instead of two.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].tags, (Tags{"server-backend", "http", c.category}));
    ASSERT_TRUE(events[0].details);
    EXPECT_EQ(events[0].details->message, "HTTP handler panicked");
    ASSERT_EQ(events[0].details->exceptions.size(), 1u);
    EXPECT_EQ(events[0].details->exceptions[0].type, "panic(string)");
    EXPECT_EQ(events[0].details->exceptions[0].value, "order state unknown");
    EXPECT_FALSE(events[0].details->exceptions[0].frames.empty());
  }
}

// --- start ---

std::map<std::string, std::string, std::less<>> ServerEndpoints() {
  // The endpoints differ only in their last part, one per project. Names under "invalid" are
  // reserved and do not resolve, so a transport built from them has no real host to reach.
  const std::string key(32, 'c');
  return {{"server-backend", "https://" + key + "@reports.invalid/1"},
          {"server-web", "https://" + key + "@reports.invalid/2"}};
}

TEST(StartTest, SwitchAndEndpoints) {
  struct Case {
    const char* name;
    std::string enabled;
    bool with_endpoints;
    bool want_reporting;
  };
  // Only the empty value and the exact text "true" turn reporting on, and only with endpoints. The
  // last row is on by default but has nowhere to send, so it ends up off.
  const Case cases[] = {
      {"left empty", "", true, true},  {"true", "true", true, true},
      {"false", "false", true, false}, {"upper case TRUE", "TRUE", true, false},
      {"one", "1", true, false},       {"no endpoints shipped", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOptions options;
    options.role = "server";
    options.release = "1.0.0";
    options.settings.enabled = c.enabled;
    if (c.with_endpoints) options.settings.endpoints = ServerEndpoints();
    auto [runtime, err] = StartConfigured(options);
    // Being switched off, or having no endpoint, is a normal start and not a fault. The projects
    // are filled in either way.
    EXPECT_FALSE(err);
    EXPECT_EQ(runtime.reporting(), c.want_reporting);
    EXPECT_EQ(runtime.projects().backend, "server-backend");
    EXPECT_EQ(runtime.projects().web, "server-web");
    runtime.Close();
  }
}

TEST(StartTest, EnvironmentName) {
  struct Case {
    const char* name;
    std::string argument;
    std::string variable;
    std::string want;
  };
  // The setting beats the argument, and "production" fills in when both are empty. A name that is
  // not recognised does not survive: "staging" comes out of the transport as "development".
  const Case cases[] = {
      {"neither", "", "", "production"},
      {"argument", "test", "", "test"},
      {"variable wins", "test", "development", "development"},
      {"unknown name", "", "staging", "development"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOptions options;
    options.role = "server";
    options.environment = c.argument;
    options.settings.environment = c.variable;
    options.settings.endpoints = ServerEndpoints();
    auto [runtime, err] = StartConfigured(options);
    ASSERT_FALSE(err);
    for (const auto& sink : {runtime.state()->backend_sink, runtime.state()->web_sink}) {
      // The state holds its sinks by their base type, so the cast is needed to read the
      // environment name. It also proves that a real transport was built for both projects.
      auto* transport = dynamic_cast<const Transport*>(sink.get());
      ASSERT_NE(transport, nullptr);
      EXPECT_EQ(transport->environment(), c.want);
    }
    runtime.Close();
  }
}

// Every sink the runtime holds is closed by its Close, whatever else it is.
TEST(StartTest, CloseReachesEachSink) {
  Sinks sinks;
  sinks.runtime.Close();
  EXPECT_EQ(sinks.backend->closed(), 1);
  EXPECT_EQ(sinks.web->closed(), 1);

  // With the back-end sink missing, closing must skip the null entry and go on to the web sink
  // rather than stop there.
  auto web = std::make_shared<RecordingSink>();
  Runtime web_only(std::make_shared<Reporting>(Reporting{*ProjectsOf("server"), nullptr, web}));
  web_only.Close();
  EXPECT_EQ(web->closed(), 1);
}

TEST(StartTest, Faults) {
  StartOptions options;
  options.role = "desktop";
  options.settings.endpoints = {{"desktop-backend", "https://k@h.example/1"},
                                {"desktop-web", "http://k@h.example/2"}};
  auto [runtime, err] = StartConfigured(options);
  EXPECT_EQ(err, kErrInvalidTarget);
  // One refused endpoint is enough to leave the role without either sink, but the projects stay
  // known.
  EXPECT_FALSE(runtime.reporting());
  EXPECT_EQ(runtime.projects().web, "desktop-web");

  // StartProcess reports its fault only through the default logger, so that logger is captured
  // before the call.
  const logx::ScopedDefaultCapture written;
  Runtime unknown = StartProcess("kiosk", "1.0.0", ReportingSettings{});
  // An unrecognised role still gives a runtime that tests true, unlike the default-constructed one
  // below: it has state, just with empty projects.
  EXPECT_TRUE(unknown);
  EXPECT_TRUE(unknown.projects().backend.empty());
  EXPECT_EQ(written.Lines(),
            std::vector<std::string>{"level=WARN msg=\"error reporting unavailable\""});

  Runtime absent;
  bool called = false;
  httpx::Handler next = [&](httpx::ResponseWriter&, httpx::Request&) { called = true; };
  httpx::Request r;
  r.url.path = std::string(kFrontendPath);
  httpx::ResponseRecorder w;
  // Without state the handler is `next` itself, so even the front-end path goes to the
  // application.
  absent.Handler(next)(w, r);
  EXPECT_TRUE(called);
  absent.Close();
}

}  // namespace
}  // namespace kalvento::agentkit::diagnostics
