/*
 * Tests the transport first over a fake sender and a hand-moved clock, then over real TLS against
 * a local server. Fixture ties the fakes together: the test and the sender share one State, and
 * the test and the transport share one instant. Sending runs apart from capturing, so the tests
 * flush before they count what arrived. Between these, the digest, the exact wire JSON and the
 * endpoint forms are checked by direct calls.
 */
#include "agentkit/diagnostics/transport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agentkit/diagnostics/digest.h"
#include "agentkit/diagnostics/endpoint.h"
#include "agentkit/diagnostics/scrub.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::agentkit::diagnostics {
namespace {

using std::chrono::seconds;

// Records what reaches the wire; optionally holds every send until opened.
class FakeSender : public Sender {
 public:
  // Held by shared_ptr because the transport owns the sender, while the test still has to read and
  // steer it from outside.
  struct State {
    sync::Mutex mu;
    sync::CondVar changed;
    std::vector<OutgoingEvent> sent KV_GUARDED_BY(mu);
    bool hold KV_GUARDED_BY(mu) = false;
    // Counts sends that have begun, including those still held; sent grows only once a send is let
    // through.
    int entered KV_GUARDED_BY(mu) = 0;
  };

  explicit FakeSender(std::shared_ptr<State> state) : state_(std::move(state)) {}

  errs::Result<void> Send(const ctx::Context& c, const OutgoingEvent& event) override {
    sync::MutexLock lock(state_->mu);
    ++state_->entered;
    state_->changed.NotifyAll();
    // Waiting gives up the mutex, so the test can read the state or lift the hold. A context that
    // has ended also satisfies the condition, and the event is recorded then too.
    state_->changed.Wait(lock, [&]() KV_REQUIRES(state_->mu) { return !state_->hold || c.Err(); });
    state_->sent.push_back(event);
    return {};
  }

 private:
  std::shared_ptr<State> state_;
};

struct FakeClock {
  // Copies of the clock and the functions from Func share this one instant, so Advance moves the
  // time a transport already built will read.
  std::shared_ptr<clock::Instant> t =
      std::make_shared<clock::Instant>(clock::Instant(std::chrono::hours(480000)));
  clock::NowFunc Func() const {
    return [t = t] { return *t; };
  }
  void Advance(std::chrono::nanoseconds d) const { *t += d; }
};

// The tags are a pair the server backend's allowlist accepts, and they stay the same, so only the
// message decides whether two of these reports are repeats.
Event LogEvent(std::string message) {
  Event e;
  e.tags = Tags{std::string(kServerBackend), "backend", "internal-error"};
  Details d;
  d.message = std::move(message);
  e.details = d;
  return e;
}

struct Fixture {
  std::shared_ptr<FakeSender::State> state = std::make_shared<FakeSender::State>();
  FakeClock clock;
  std::shared_ptr<Transport> transport;

  Fixture() {
    transport = *NewTransportWithSender(kServerBackend, std::make_unique<FakeSender>(state),
                                        "1.4.2", "test", clock.Func());
  }
  std::size_t Sent() {
    // Flush has to come before the lock: Send needs the same mutex, and holding it here would keep
    // the queue from draining.
    EXPECT_TRUE(transport->Flush(seconds(5)));
    sync::MutexLock lock(state->mu);
    return state->sent.size();
  }
};

TEST(TransportTest, DropsRepeatsWithinAMinute) {
  Fixture f;
  ASSERT_TRUE(f.transport->CaptureEvent(LogEvent("disk full")));
  // 59 s is still inside the 60 s window, so the second "disk full" is dropped and one event has
  // been sent.
  f.clock.Advance(seconds(59));
  ASSERT_TRUE(f.transport->CaptureEvent(LogEvent("disk full")));
  EXPECT_EQ(f.Sent(), 1u);
  // Another message gives another digest with a window of its own, although the first report's
  // window is still running.
  ASSERT_TRUE(f.transport->CaptureEvent(LogEvent("other failure")));
  EXPECT_EQ(f.Sent(), 2u);
  f.clock.Advance(seconds(1));  // 60 s after the first
  ASSERT_TRUE(f.transport->CaptureEvent(LogEvent("disk full")));
  EXPECT_EQ(f.Sent(), 3u);
  // Reports that differ only in what scrubbing removes are repeats.
  ASSERT_TRUE(f.transport->CaptureEvent(LogEvent("mail to a@b.de")));
  // Both messages clean to the same text and so share one digest; only the first of them adds to
  // the count.
  ASSERT_TRUE(f.transport->CaptureEvent(LogEvent("mail to c@d.de")));
  EXPECT_EQ(f.Sent(), 4u);
}

TEST(TransportTest, FullRepeatMapMakesRoom) {
  Fixture f;
  // One at a time, so that the send queue never overflows.
  auto report = [&](const std::string& message) {
    ASSERT_TRUE(f.transport->CaptureEvent(LogEvent(message)));
    ASSERT_TRUE(f.transport->Flush(seconds(5)));
  };
  // 128 "a" and 128 "b" reports make 256 entries, exactly kRepeatEntries, so the map is full but
  // nothing has been pruned yet.
  for (int i = 0; i < 128; ++i) report("a" + std::to_string(i));
  f.clock.Advance(seconds(30));
  for (int i = 0; i < 128; ++i) report("b" + std::to_string(i));
  EXPECT_EQ(f.Sent(), 256u);
  // All 256 younger than a minute: the new one still goes out.
  report("c");
  report("c");
  EXPECT_EQ(f.Sent(), 257u);

  // Once the first batch is a minute old, pruning removes all of it, and
  // the younger reports are still known as repeats.
  f.clock.Advance(seconds(35));
  // The "a" reports are now 30 + 35 = 65 s old and are pruned; the "b" reports and "c" are 35 s
  // old and stay.
  report("d");
  EXPECT_EQ(f.Sent(), 258u);
  // The unchanged count also needs the entry evicted for "c" to have been an "a" report, since an
  // evicted "b" would go out again here. Eviction follows the digests, so other message texts may
  // change which one it is.
  for (int i = 0; i < 128; ++i) report("b" + std::to_string(i));
  EXPECT_EQ(f.Sent(), 258u);
  // Its 65 s are past the window, so it counts as new and is sent a second time.
  report("a0");
  EXPECT_EQ(f.Sent(), 259u);
}

TEST(TransportTest, FullQueueDropsWithoutWaiting) {
  Fixture f;
  {
    sync::MutexLock lock(f.state->mu);
    // Set before the first capture, so that the sending task is sure to stop inside Send.
    f.state->hold = true;
  }
  ASSERT_TRUE(f.transport->CaptureEvent(LogEvent("r-first")));
  {
    // The sending task has taken the first event off the queue.
    sync::MutexLock lock(f.state->mu);
    // Without this wait the first event might still take up a place in the queue, and the number
    // dropped below would depend on timing.
    f.state->changed.Wait(lock, [&]() KV_REQUIRES(f.state->mu) { return f.state->entered == 1; });
  }
  // 32 of these fill the queue and the last finds no room, yet CaptureEvent reports success for
  // each of them.
  for (int i = 0; i < 33; ++i) {
    ASSERT_TRUE(f.transport->CaptureEvent(LogEvent("r" + std::to_string(i))));
  }
  // The first send is still held, so the queue cannot drain and the short time-out runs out.
  EXPECT_FALSE(f.transport->Flush(std::chrono::milliseconds(20)));
  {
    sync::MutexLock lock(f.state->mu);
    f.state->hold = false;
    // The held send looks at the flag again only when woken, so clearing it must be followed by a
    // notification.
    f.state->changed.NotifyAll();
  }
  EXPECT_EQ(f.Sent(), 33u);  // the first, then 32 queued; the 34th was dropped
}

TEST(TransportTest, CloseSendsQueuedThenDrops) {
  Fixture f;
  // The messages "0", "1" and "2" differ, so none is dropped as a repeat.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.transport->CaptureEvent(LogEvent(std::to_string(i))));
  f.transport->Close();
  // A report after Close is dropped but still counts as a success, so callers need not know that
  // the transport has shut down.
  EXPECT_TRUE(f.transport->CaptureEvent(LogEvent("late")));
  f.transport->Close();
  // Reads the state directly instead of through Sent, which would flush a client that is already
  // closed.
  sync::MutexLock lock(f.state->mu);
  EXPECT_EQ(f.state->sent.size(), 3u);
}

TEST(TransportTest, RefusesEventsOfOtherProjectsOrOutsideTheAllowlist) {
  Fixture f;
  Event other = LogEvent("x");
  // The two events fail different halves of the check: this one names another project, the next
  // has the right project but a source and category not allowed for it.
  other.tags.project = std::string(kDesktopBackend);
  EXPECT_EQ(f.transport->CaptureEvent(other).error(), kErrInvalidEvent);
  Event web = LogEvent("x");
  web.tags.source = "vue";
  web.tags.category = "TypeError";
  EXPECT_EQ(f.transport->CaptureEvent(web).error(), kErrInvalidEvent);
  EXPECT_EQ(f.Sent(), 0u);
}

TEST(TransportTest, ReleaseAndEnvironmentNames) {
  struct Case {
    const char* name;
    std::string release;
    std::string environment;
    std::string want_release;
    std::string want_environment;
  };
  const Case cases[] = {
      {"plain release", "2.7.1", "production", "2.7.1", "production"},
      {"suffix kept", "2.7.1-rc.1", "test", "2.7.1-rc.1", "test"},
      {"build suffix kept", "2.7.1+build.5", "development", "2.7.1+build.5", "development"},
      {"two numbers", "2.7", "staging", "development", "development"},
      {"leading v", "v2.7.1", "Production", "development", "development"},
      {"empty", "", "", "development", "development"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<FakeSender::State>();
    // The null clock selects the system clock. Nothing is captured here, so the sender is never
    // asked to send.
    auto t = NewTransportWithSender(kServerWeb, std::make_unique<FakeSender>(state), c.release,
                                    c.environment, nullptr);
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)->release(), c.want_release);
    EXPECT_EQ((*t)->environment(), c.want_environment);
  }
}

TEST(DiagnosticKeyTest, DigestOfCompactJSON) {
  Details d;
  d.message = "x<y";
  EXPECT_EQ(
      DiagnosticKey("vue", "TypeError", d),
      ossl::SHA256(R"({"source":"vue","category":"TypeError","details":{"message":"x\u003cy"}})"));
  // Absent details leave out the whole member instead of writing null or an empty object.
  EXPECT_EQ(DiagnosticKey("http", "internal-error", std::nullopt),
            ossl::SHA256(R"({"source":"http","category":"internal-error"})"));
}

TEST(BuildEventTest, WireEvent) {
  const clock::Instant at = *clock::ParseRFC3339("2025-03-07T09:15:00.5Z");
  Details d;
  d.message = "HTTP 503 request failed: internal.unavailable";
  d.code = "internal.unavailable";
  d.status = 503;
  // Cleaning turns the empty file name into "." and cuts the Windows path down to
  // "kalvento-server/api/serve.cc" with forward slashes. That is why the first frame has a
  // filename in the expected text, while its zero line and column are left out.
  d.exceptions.push_back(Exception{
      .type = "Error",
      .value = "down",
      .frames = {Frame{"main", "", 0, 0},
                 Frame{"kalvento::api::Serve", "C:\\b\\kalvento-server\\api\\serve.cc", 7, 2}}});
  ClientEvent event;
  event.tags = {{"source", "http"}, {"category", "internal-error"}};
  event.details = d;
  std::optional<std::string> json =
      BuildEvent(kServerBackend, "1.2.3", "production", "abc", at, event);
  ASSERT_TRUE(json);
  // BuildEvent hashes the cleaned details, so the expected digest must be built from
  // CleanDetails(d) and not from d.
  const std::string digest =
      encoding::EncodeHex(DiagnosticKey("http", "internal-error", CleanDetails(d)));
  // The whole text is compared, so the order of members matters. Tags come out sorted by name, and
  // the status is a string there.
  EXPECT_EQ(*json,
            R"({"event_id":"abc","timestamp":"2025-03-07T09:15:00.5Z","platform":"native",)"
            R"("level":"error","release":"1.2.3","environment":"production",)"
            R"("message":"HTTP 503 request failed: internal.unavailable",)"
            R"("tags":{"category":"internal-error","code":"internal.unavailable",)"
            R"("project":"server-backend","source":"http","status":"503"},)"
            R"("fingerprint":["server-backend","http","internal-error",")" +
                digest +
                R"("],"exception":{"values":[{"type":"Error","value":"down","stacktrace":)"
                R"({"frames":[{"function":"main","filename":".","in_app":false},)"
                R"({"function":"kalvento::api::Serve","filename":"kalvento-server/api/serve.cc",)"
                R"("lineno":7,"colno":2,"in_app":true}]}}]}})");

  // Without details the message falls back to "vue: TypeError", the fingerprint has no digest, and
  // the exception member is missing.
  ClientEvent bare;
  bare.tags = {{"source", "vue"}, {"category", "TypeError"}};
  json = BuildEvent(kDesktopWeb, "development", "test", "id", at, bare);
  EXPECT_EQ(*json,
            R"({"event_id":"id","timestamp":"2025-03-07T09:15:00.5Z","platform":"javascript",)"
            R"("level":"error","release":"development","environment":"test",)"
            R"("message":"vue: TypeError","tags":{"category":"TypeError",)"
            R"("project":"desktop-web","source":"vue"},)"
            R"("fingerprint":["desktop-web","vue","TypeError"]})");

  ClientEvent typed = bare;
  // The tags would pass, as they just did for bare; the non-empty type alone gets this event
  // refused.
  typed.type = "transaction";
  EXPECT_EQ(BuildEvent(kDesktopWeb, "1.0.0", "test", "id", at, typed), std::nullopt);
  EXPECT_EQ(BuildEvent(kDesktopBackend, "1.0.0", "test", "id", at, bare), std::nullopt);
}

TEST(ValidDSNTest, Forms) {
  const std::string key(32, 'a');
  struct Case {
    const char* name;
    std::string endpoint;
    bool want;
  };
  // Each refused row departs from an accepted form in the way its name says. Port 65536 is one
  // above the largest possible, and the last row's project number alone has 2048 digits.
  const Case cases[] = {
      {"plain", "https://" + key + "@o1.ingest.example.com/42", true},
      {"path segments and port", "https://" + key + "@reports.example:8443/a/b-c/7", true},
      {"http", "http://" + key + "@h.example/42", false},
      {"password", "https://" + key + ":pw@h.example/42", false},
      {"no key", "https://h.example/42", false},
      {"project not a number", "https://" + key + "@h.example/x", false},
      {"trailing slash", "https://" + key + "@h.example/42/", false},
      {"query", "https://" + key + "@h.example/42?x=1", false},
      {"escape", "https://" + key + "@h%41.example/42", false},
      {"backslash", "https://" + key + "@h\\x.example/42", false},
      {"space", "https://" + key + "@h x.example/42", false},
      {"port too large", "https://" + key + "@h.example:65536/42", false},
      {"port not a number", "https://" + key + "@h.example:8x/42", false},
      {"empty host", "https://" + key + "@:443/42", false},
      {"too long", "https://" + key + "@h.example/" + std::string(2048, '1'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidDSN(c.endpoint), c.want);
  }
  // The last path segment is the project number and moves behind "api/"; the segments before it
  // stay in front, and the key does not appear in the URL.
  EXPECT_EQ(ParseEndpoint("https://" + key + "@reports.example:8443/a/b/7")->envelope_url,
            "https://reports.example:8443/a/b/api/7/envelope/");
}

TEST(NewTransportTest, InvalidTarget) {
  // This endpoint is well formed, so the first call can fail only on its project name; the second
  // has a known project but an endpoint without a key.
  const std::string endpoint = "https://" + std::string(32, 'a') + "@h.example/42";
  EXPECT_EQ(NewTransport("server", endpoint, std::nullopt, "1.0.0", "", nullptr).error(),
            kErrInvalidTarget);
  EXPECT_EQ(NewTransport(kServerBackend, "https://h.example/42", std::nullopt, "1.0.0", "", nullptr)
                .error(),
            kErrInvalidTarget);
}

// A crash-report service on 127.0.0.1 over TLS that records what it gets.
class Receiver {
 public:
  explicit Receiver(int status = 200) : certs_(httpx::clienttest::MakeCertificates({"127.0.0.1"})) {
    httpx::ServerOptions options;
    options.tls = httpx::TLSConfig{{httpx::TLSIdentity{certs_.cert_pem, certs_.key_pem}}};
    options.handler = [this, status](httpx::ResponseWriter& w, httpx::Request& r) {
      Request got{r.method, r.target, r.header, ""};
      if (r.body) got.body = httpx::ReadAll(*r.body).value_or("");
      {
        // The request is recorded before the answer is written, so a client that has its answer
        // can rely on finding the request in the list.
        sync::MutexLock lock(mu_);
        requests_.push_back(std::move(got));
      }
      // A client that followed this would come back to the same handler and show up as a second
      // request.
      if (status / 100 == 3) w.header().Set("Location", "/elsewhere");
      w.WriteHeader(status);
    };
    server_ = std::move(*httpx::Server::Create(std::move(options)));
    // Port 0 lets the system pick a free port; the real address is read from the listener before
    // it moves into the serving thread.
    httpx::Listener listener = std::move(*httpx::Listen("127.0.0.1:0"));
    address_ = listener.Addr();
    serving_ = std::jthread(
        [this, l = std::move(listener)]() mutable { errs::Discard(server_->Serve(std::move(l))); });
  }
  // Closing the server lets Serve return; only then can the thread's destructor join without
  // hanging.
  ~Receiver() { errs::Discard(server_->Close()); }

  struct Request {
    std::string method;
    std::string target;
    httpx::Header header;
    std::string body;
  };
  std::vector<Request> requests() {
    sync::MutexLock lock(mu_);
    return requests_;
  }
  std::string Endpoint(std::string_view key) const {
    return "https://" + std::string(key) + "@" + address_ + "/sub/42";
  }
  httpx::ClientOptions ClientSettings() const {
    httpx::ClientOptions options;
    // The server's certificate is made for the test, so the client has to be given its CA as a
    // root for the TLS check to succeed.
    options.roots = *httpx::CertPool::FromPEM(certs_.ca_pem);
    return options;
  }

 private:
  httpx::clienttest::Certificates certs_;
  std::unique_ptr<httpx::Server> server_;
  std::string address_;
  sync::Mutex mu_;
  std::vector<Request> requests_ KV_GUARDED_BY(mu_);
  // Declared last and so destroyed first: the thread is joined while the server, mutex and list it
  // uses still exist.
  std::jthread serving_;
};

TEST(HTTPTransportTest, PostsEnvelopeToTheService) {
  Receiver receiver;
  const std::string key = "0123456789abcdef0123456789abcdef";
  auto transport = NewTransport(kServerBackend, receiver.Endpoint(key), receiver.ClientSettings(),
                                "3.1.0", "production", nullptr);
  ASSERT_TRUE(transport) << transport.error().Message();
  // The message carries a database URL with a user and password; the event must arrive with
  // "[url]" in its place.
  ASSERT_TRUE((*transport)->CaptureEvent(LogEvent("store unreachable at postgres://u:p@db/kv")));
  ASSERT_TRUE((*transport)->Flush(seconds(10)));
  std::vector<Receiver::Request> got = receiver.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/sub/api/42/envelope/");
  EXPECT_EQ(got[0].header.Get("Content-Type"), "application/x-sentry-envelope");
  EXPECT_NE(got[0].header.Get("X-Sentry-Auth").find("sentry_key=" + key), std::string::npos);
  // Three lines: envelope header, item header, event.
  const std::string& body = got[0].body;
  std::size_t first = body.find('\n');
  // If there is no line feed at all, first + 1 wraps round to 0 and this search fails as well, so
  // the one assertion below covers both.
  std::size_t second = body.find('\n', first + 1);
  ASSERT_NE(second, std::string::npos);
  const std::string event = body.substr(second + 1);
  EXPECT_TRUE(event.ends_with("}\n"));
  EXPECT_NE(event.find(R"("message":"store unreachable at [url]")"), std::string::npos);
  EXPECT_NE(event.find(R"("release":"3.1.0")"), std::string::npos);
  // The text between the two line feeds is the item header, taken without either of them.
  EXPECT_NE(body.substr(first + 1, second - first - 1).find(R"("type":"event")"),
            std::string::npos);
  (*transport)->Close();
}

TEST(HTTPTransportTest, RedirectIsTheFinalAnswer) {
  Receiver receiver(302);
  auto transport = NewTransport(kServerWeb, receiver.Endpoint(std::string(32, 'b')),
                                receiver.ClientSettings(), "3.1.0", "production", nullptr);
  ASSERT_TRUE(transport);
  Event e;
  e.tags = Tags{std::string(kServerWeb), "error", "Error"};
  ASSERT_TRUE((*transport)->CaptureEvent(e));
  // The flush succeeds although the answer was a 302, so the redirect neither keeps the event
  // queued nor gets it sent again.
  ASSERT_TRUE((*transport)->Flush(seconds(10)));
  EXPECT_EQ(receiver.requests().size(), 1u);
  (*transport)->Close();
}

}  // namespace
}  // namespace kalvento::agentkit::diagnostics
