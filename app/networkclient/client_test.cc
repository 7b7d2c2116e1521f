// The network client against a real TLS 1.3 listener holding a certificate
// of the pairing's own CA.

#include "app/networkclient/client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/networkclient/desktop_handler.h"
#include "app/networkclient/room_printers.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/httpapi/station/station.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/services/bootstrap/server_tls.h"
#include "internal/services/network/desktopprinting/network_printing.h"

namespace kalvento::app::networkclient {
namespace {

namespace st = domain::stations;
using httpapi::fixtures::MakeRequest;

// Tests compare the Authorization header the server saw with this value.
constexpr std::string_view kToken = "device-token-0123456789abcdefghijklmnop";

// Takes the fault code out of a problem body without parsing the JSON. The searched text is 8
// characters long, so in {"code":"auth.required"} it is found at 1, the value starts at 9, the
// closing quote is at 22, and 22 - 1 - 8 gives the 13 characters of auth.required. A body without
// a code gives an empty string.
std::string CodeOf(const std::string& body) {
  const std::size_t at = body.find("\"code\":\"");
  if (at == std::string::npos) return "";
  const std::size_t end = body.find('"', at + 8);
  return body.substr(at + 8, end - at - 8);
}

// What the server saw of the last request.
struct Seen {
  // Path and query joined again; a question mark with nothing after it is not kept.
  std::string target;
  httpx::Header header;
  std::string body;
};

// Runs a TLS server for each test and builds clients that connect to it. The server's handler
// records every request and then runs the answer the test has installed. Handler and test run on
// different threads, so the recorded requests and the answer are reached under one mutex.
class NetworkClientTest : public ::testing::Test {
 protected:
  // The server's answer to every request.
  using Answer = std::function<void(httpx::ResponseWriter&, httpx::Request&)>;

  void SetUp() override {
    // The certificate is made before the server has a port, so the address given here is a
    // placeholder; clients dial the one that server_->addr() reports.
    auto listener = bootstrap::GenerateServerListener("127.0.0.1:1", "https://127.0.0.1:1",
                                                      clock::Now(), ossl::RandomBytes);
    ASSERT_TRUE(listener) << listener.error().Message();
    listener_ = *listener;
    server_ = Serve(listener_);
  }

  std::unique_ptr<httpx::servertest::TestServer> Serve(const bootstrap::ServerListener& l) {
    auto tls = l.TLSConfig(clock::Now());
    EXPECT_TRUE(tls) << tls.error().Message();
    httpx::ServerOptions options;
    options.tls = *tls;
    options.handler = [this](httpx::ResponseWriter& w, httpx::Request& r) {
      Seen seen{r.url.path + (r.url.raw_query.empty() ? "" : "?" + r.url.raw_query), r.header, ""};
      // This uses up the request's body. An answer that needs it has to take it from Last().body.
      if (r.body) seen.body = httpx::ReadAll(*r.body).value_or("");
      Answer answer;
      {
        // The request is recorded and the answer copied under the lock, but the answer runs after
        // it is released. One answer below calls Last(), which takes the same mutex and would
        // deadlock, and another blocks until the test lets it go, while the test may still want
        // the recorded requests.
        std::lock_guard hold(mu_);
        seen_.push_back(std::move(seen));
        answer = answer_;
      }
      if (answer) return answer(w, r);
      // With no answer installed a request gets 204, which is enough for tests that only ask
      // whether the server was reached.
      w.WriteHeader(204);
    };
    return std::make_unique<httpx::servertest::TestServer>(std::move(options));
  }

  startup::NetworkConnection Connection(std::string ca, std::int64_t limit = 1 << 20) const {
    startup::NetworkConnection c;
    // The origin is that of the fixture's own server; a test that wants another one overwrites it
    // afterwards. The authority is a parameter, so that a client can also be built with none.
    c.document.origin = "https://" + server_->addr();
    c.document.ca_certificate_pem = std::move(ca);
    c.device_token = ossl::SecretBytes(kToken);
    c.response_limit = limit;
    return c;
  }
  std::shared_ptr<Client> NewClient(std::int64_t limit = 1 << 20) {
    auto client = Client::New(Connection(listener_.ca_certificate_pem, limit), "9.1.0-test");
    EXPECT_TRUE(client) << client.error().Message();
    return *client;
  }
  void Answering(Answer answer) {
    std::lock_guard hold(mu_);
    answer_ = std::move(answer);
  }
  // Gives a copy, so the caller can inspect it while further requests arrive. Before the first
  // request it is an empty Seen.
  Seen Last() {
    std::lock_guard hold(mu_);
    return seen_.empty() ? Seen{} : seen_.back();
  }
  std::size_t SeenCount() {
    std::lock_guard hold(mu_);
    return seen_.size();
  }
  // Takes the request by value because a handler wants one it may change; the caller can then pass
  // a temporary.
  static httpapi::fixtures::Served Call(const httpx::Handler& h, httpx::Request r) {
    httpx::ResponseRecorder rec;
    h(rec, r);
    return {rec.code(), rec.result_header(), rec.body()};
  }
  static httpx::Handler Forwarding(std::shared_ptr<const Client> client) {
    return [client](httpx::ResponseWriter& w, httpx::Request& r) { client->Forward(w, r); };
  }
  // Signs in: the server sets the session cookie on the login answer.
  void SignIn(Client& client, std::string_view session) {
    // The name is copied into the lambda, since the answer outlives the string_view. The login
    // answer stays installed after SignIn, so a test has to call Answering again before it expects
    // anything else. The login also counts as one request in SeenCount.
    Answering([session = std::string(session)](httpx::ResponseWriter& w, httpx::Request&) {
      w.header().Add("Set-Cookie", "kalvento_session=" + session + "; Path=/; HttpOnly; Secure");
      w.WriteHeader(200);
    });
    ASSERT_TRUE(client.Exchange(ctx::Background(), "POST", "/api/v1/auth/login", "{}"));
    ASSERT_EQ(client.SessionCookie(), session);
  }
  // The device-session view of a pharmacist at station kasse-1.
  static void DeviceSession(httpx::ResponseWriter& w, httpx::Request&) {
    // The signature is that of an Answer, so tests install this function directly or call it from
    // an answer of their own.
    w.header().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    errs::Discard(w.Write(
        R"({"user":{"id":"u-1","displayName":"Anna","avatarUrl":"","role":"pharmacist"},)"
        R"("pharmacy":{"id":"apotheke-nord","name":"Nord","language":"de"},)"
        R"("session":{"expiresAt":"2030-01-01T00:00:00Z","idleTimeoutSeconds":900,)"
        R"("sessionVersion":3},"workstation":{"id":"kasse-1","hostname":"k1"},"deviceId":"d-1"})"));
  }

  bootstrap::ServerListener listener_;
  std::unique_ptr<httpx::servertest::TestServer> server_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  Answer answer_;
};

// Sends one request with credentials and connection headers of the window's own, and checks both
// directions: what reached the server and what came back.
TEST_F(NetworkClientTest, ForwardsWithTheDeviceTokenAndItsOwnSessionOnly) {
  auto client = NewClient();
  SignIn(*client, "s-1");
  // A redirect with headers of three sorts: Location and X-Kept have to reach the window,
  // Proxy-Authenticate and Keep-Alive concern only the connection to the server, and Set-Cookie
  // belongs in the client's jar.
  Answering([](httpx::ResponseWriter& w, httpx::Request&) {
    w.header().Set("Location", "https://elsewhere.example/");
    w.header().Set("Proxy-Authenticate", "Basic");
    w.header().Set("Keep-Alive", "timeout=5");
    w.header().Add("Set-Cookie", "kalvento_session=s-2; Path=/; Secure");
    w.header().Set("X-Kept", "yes");
    w.WriteHeader(302);
  });
  // Cookie, Authorization and device token come from the window and must be replaced or dropped.
  // Connection names X-Secret, which makes that header one of the connection too, so it must go
  // along with Upgrade. The path holds a dot segment and a double slash to show that it is cleaned
  // before it is sent.
  const auto served =
      Call(Forwarding(client), MakeRequest("POST", "/api/v1/./orders//x?maxAgeDays=14",
                                           {{"Cookie", "kalvento_session=from-window"},
                                            {"Authorization", "Bearer window"},
                                            {"X-Kalvento-Device-Token", "window"},
                                            {"Connection", "X-Secret"},
                                            {"X-Secret", "1"},
                                            {"Upgrade", "websocket"},
                                            {"Content-Type", "application/json"}},
                                           R"({"a":1})"));
  // The redirect comes back as it is; its cookie went to the jar.
  EXPECT_EQ(served.status, 302);
  EXPECT_EQ(served.header.Get("Location"), "https://elsewhere.example/");
  EXPECT_EQ(served.header.Get("X-Kept"), "yes");
  for (const char* dropped : {"Set-Cookie", "Proxy-Authenticate", "Keep-Alive"}) {
    EXPECT_FALSE(served.header.Has(dropped)) << dropped;
  }
  EXPECT_EQ(client->SessionCookie(), "s-2");
  // The login and the forwarded request make two; following the Location would have ended in a
  // different answer.
  EXPECT_EQ(SeenCount(), 2u) << "no redirect was followed";

  const Seen seen = Last();
  EXPECT_EQ(seen.target, "/api/v1/orders/x?maxAgeDays=14");
  EXPECT_EQ(seen.header.Get("Authorization"), "Bearer " + std::string(kToken));
  // The request still carries s-1, since s-2 came only with its answer.
  EXPECT_EQ(seen.header.Get("Cookie"), "kalvento_session=s-1");
  EXPECT_EQ(seen.header.Get("X-Kalvento-Client-Version"), "9.1.0-test");
  EXPECT_EQ(seen.header.Get("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, R"({"a":1})");
  for (const char* dropped : {"X-Secret", "Upgrade", "X-Kalvento-Device-Token"}) {
    EXPECT_FALSE(seen.header.Has(dropped)) << dropped;
  }
}

// Compares three clients: one with the right authority at the right server, one with that
// authority at a server of another, and one with no authority at all.
TEST_F(NetworkClientTest, TrustsOnlyThePairingsAuthority) {
  // A server with a certificate of another CA under the same host.
  auto other = bootstrap::GenerateServerListener("127.0.0.1:1", "https://127.0.0.1:1", clock::Now(),
                                                 ossl::RandomBytes);
  ASSERT_TRUE(other);
  auto impostor = Serve(*other);
  auto trusting = Client::New(Connection(listener_.ca_certificate_pem), "v");
  ASSERT_TRUE(trusting);
  // Pairs the first server's authority with the second server's address, so only the certificate
  // check can tell the two apart.
  startup::NetworkConnection at_impostor = Connection(listener_.ca_certificate_pem);
  at_impostor.document.origin = "https://" + impostor->addr();
  auto fooled = Client::New(at_impostor, "v");
  // Building the client succeeds even here, because New makes no exchange; the mismatch shows at
  // the first request.
  ASSERT_TRUE(fooled);
  // Without a CA nothing is trusted, not even the system's roots.
  auto without = Client::New(Connection(""), "v");
  ASSERT_TRUE(without);

  // The control case: the same setup with the right certificate reaches the server and gets its
  // default 204, so the failures below come from the trust and not from the fixture.
  EXPECT_EQ(Call(Forwarding(*trusting), MakeRequest("GET", "/api/v1/info")).status, 204);
  // Both ways to the server have to fail: Forward answers the window with a 503 problem, Exchange
  // returns an error to its caller.
  for (const auto& client : {*fooled, *without}) {
    const auto served = Call(Forwarding(client), MakeRequest("GET", "/api/v1/info"));
    EXPECT_EQ(served.status, 503);
    EXPECT_EQ(CodeOf(served.body), "internal.unavailable");
    auto exchanged = client->Exchange(ctx::Background(), "GET", "/api/v1/info");
    EXPECT_FALSE(exchanged);
  }
  // Only the client without an authority is checked for this cause, which tells a missing
  // connection from a server that failed the check.
  EXPECT_TRUE(errs::Is((*without)->Exchange(ctx::Background(), "GET", "/api/v1/info").error(),
                       kErrServerRequired));
}

// Tries both sides of a limit of 16 bytes: 17 are refused, 16 arrive whole. The refusal has to be
// the same fault through Forward and through Exchange.
TEST_F(NetworkClientTest, AnAnswerAboveTheLimitIsRefused) {
  auto client = NewClient(/*limit=*/16);
  Answering([](httpx::ResponseWriter& w, httpx::Request&) {
    errs::Discard(w.Write(std::string(17, 'x')));
  });
  const auto served = Call(Forwarding(client), MakeRequest("GET", "/api/v1/big"));
  // The window gets a proper problem answer, not the first 16 bytes, so the size has to be known
  // before the status is sent.
  EXPECT_EQ(served.status, 502);
  EXPECT_EQ(CodeOf(served.body), "network.response_too_large");
  auto exchanged = client->Exchange(ctx::Background(), "GET", "/api/v1/big");
  ASSERT_FALSE(exchanged);
  EXPECT_EQ(apperr::From(exchanged.error())->code().String(), "network.response_too_large");
  Answering([](httpx::ResponseWriter& w, httpx::Request&) {
    errs::Discard(w.Write(std::string(16, 'x')));
  });
  EXPECT_EQ(Call(Forwarding(client), MakeRequest("GET", "/api/v1/big")).body, std::string(16, 'x'));
}

// Follows one client through its sessions: none, s-1, s-2 and s-3. Each step relies on the cookie
// the step before left in the jar.
TEST_F(NetworkClientTest, TheLocalActorIsTheServersCurrentSession) {
  auto client = NewClient();
  auto none = client->VerifyLocalActor(ctx::Background());
  ASSERT_FALSE(none);
  EXPECT_TRUE(errs::Is(none.error(), kErrLocalSessionEnded));
  EXPECT_EQ(SeenCount(), 0u) << "without a session the server is not asked";

  SignIn(*client, "s-1");
  Answering(DeviceSession);
  auto actor = client->VerifyLocalActor(ctx::Background());
  ASSERT_TRUE(actor) << actor.error().Message();
  // The last request is the session view, so the actor's fields come from that answer and not from
  // the login.
  EXPECT_EQ(Last().target, std::string(kDeviceSessionPath));
  EXPECT_EQ(actor->station, "kasse-1");
  EXPECT_EQ(actor->session.subject, "u-1");
  EXPECT_EQ(actor->session.tenant.String(), "apotheke-nord");
  EXPECT_EQ(actor->session.scope, authz::Scope::kTenant);
  EXPECT_EQ(actor->session.version, 3u);
  ASSERT_TRUE(actor->context);
  EXPECT_FALSE(actor->context->Done());

  // Signing in again ends the context of the earlier actor.
  SignIn(*client, "s-2");
  // Signing in replaced the cookie the actor was tied to, and the watch set up by VerifyLocalActor
  // ended its context by the time the login returned.
  EXPECT_TRUE(actor->context->Done());
  // The caller still gives the watch back, even though the context has already ended.
  actor->release();

  // A session that changes while the check runs, and one the server ended.
  Answering([](httpx::ResponseWriter& w, httpx::Request& r) {
    // The cookie goes out with a valid view and status 200. The check started with s-2 and finds
    // s-3 in the jar afterwards, so only the second look at the cookie can refuse this answer.
    w.header().Add("Set-Cookie", "kalvento_session=s-3; Path=/; Secure");
    DeviceSession(w, r);
  });
  auto changed = client->VerifyLocalActor(ctx::Background());
  ASSERT_FALSE(changed);
  EXPECT_TRUE(errs::Is(changed.error(), kErrLocalSessionEnded));
  Answering([](httpx::ResponseWriter& w, httpx::Request&) { w.WriteHeader(401); });
  // Goes through the resolver the local routes use, which turns the ended session into the fault
  // auth.required.
  auto ended = LocalActorResolver(client)(ctx::Background());
  ASSERT_FALSE(ended);
  EXPECT_EQ(apperr::From(ended.error())->code().String(), "auth.required");
}

TEST_F(NetworkClientTest, TheDeviceStatusProbe) {
  auto client = NewClient();
  // A short limit of 200 ms keeps the last part of the test, where the server stays silent, from
  // taking long.
  const httpx::Handler probe = DeviceStatusProbe(client, std::chrono::milliseconds(200));
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    int status;
    const char* code;
  };
  // These are answered without the server. A bare question mark counts as a query and is refused
  // like x=1, and the last case fails because the jar holds no cookie.
  const Case refused[] = {
      {"a query", "GET", "/api/v1/auth/device-status?x=1", 400, "request.invalid_parameter"},
      {"an empty query", "GET", "/api/v1/auth/device-status?", 400, "request.invalid_parameter"},
      {"POST", "POST", "/api/v1/auth/device-status", 405, ""},
      {"no session yet", "GET", "/api/v1/auth/device-status", 401, "auth.required"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const auto served = Call(probe, MakeRequest(c.method, c.target));
    EXPECT_EQ(served.status, c.status);
    // The 405 case has no code listed, so only its status and the cache header are compared.
    if (*c.code != '\0') {
      EXPECT_EQ(CodeOf(served.body), c.code);
    }
    EXPECT_EQ(served.header.Get("Cache-Control"), "no-store");
  }
  // No request reached the server, not even for the missing session.
  EXPECT_EQ(SeenCount(), 0u);

  SignIn(*client, "s-1");
  Answering(DeviceSession);
  // With a live session the probe gives only the status 204; who is signed in stays out of the
  // answer checked here.
  auto held = Call(probe, MakeRequest("GET", "/api/v1/auth/device-status"));
  EXPECT_EQ(held.status, 204);
  EXPECT_EQ(held.header.Get("Cache-Control"), "no-store");
  Answering([](httpx::ResponseWriter& w, httpx::Request&) { w.WriteHeader(401); });
  EXPECT_EQ(CodeOf(Call(probe, MakeRequest("GET", "/api/v1/auth/device-status")).body),
            "auth.required");

  // A server that does not answer: the first check runs out of its time
  // while a second one finds it busy.
  std::promise<void> arrived;
  // The gate holds the server's handler back for as long as the test wants. The once_flag guards
  // the arrival signal, because setting a promise a second time throws and the answer stays
  // installed for any further request.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  auto signalled = std::make_shared<std::once_flag>();
  Answering([&arrived, open, signalled](httpx::ResponseWriter& w, httpx::Request&) {
    std::call_once(*signalled, [&arrived] { arrived.set_value(); });
    open.wait();
    w.WriteHeader(200);
  });
  auto first = std::async(std::launch::async, [&] {
    return Call(probe, MakeRequest("GET", "/api/v1/auth/device-status"));
  });
  // From here on the first check is known to be waiting for the server, so the second one really
  // meets it under way.
  arrived.get_future().wait();
  const auto second = Call(probe, MakeRequest("GET", "/api/v1/auth/device-status"));
  EXPECT_EQ(second.status, 503);
  EXPECT_EQ(CodeOf(second.body), "internal.unavailable");
  // Taken while the gate is still closed, so the first check can only have ended by its time
  // limit. The gate opens afterwards to let the server's handler finish.
  const auto silent = first.get();
  gate->set_value();
  EXPECT_EQ(silent.status, 503);
  EXPECT_EQ(CodeOf(silent.body), "internal.unavailable");
}

// The workstation's printers and its print profile.
class KeptPrinters final : public domain::printing::Dispatcher,
                           public domain::printing::LocalPrintProfiles {
 public:
  // Reports every job as printed, so a failed document in the result cannot stem from the printer.
  errs::Result<domain::printing::Dispatch> Dispatch(
      const ctx::Context&, const domain::printing::DeviceJob& job) override {
    std::lock_guard hold(mu);
    jobs.push_back(job);
    return domain::printing::Dispatch{.printed = true};
  }
  errs::Result<st::PrintProfile> PrintProfile(const ctx::Context&, const tenant::ID&,
                                              const st::StationID& station) override {
    // Keeps the station it was asked for, which shows that the station from the context got this
    // far. The printer name set here has to turn up again in the profile the server receives.
    std::lock_guard hold(mu);
    asked = station.String();
    st::PrintProfile p;
    p.default_config.printer = "Etiketten";
    return p;
  }
  errs::Result<st::PrintProfile> SavePrintProfile(const ctx::Context&, const tenant::ID&,
                                                  const st::StationID&,
                                                  const st::PrintProfile& p) override {
    return p;
  }
  std::mutex mu;
  std::vector<domain::printing::DeviceJob> jobs;
  std::string asked;
};

// Plays the server's side of a print run over two documents, with real HTTP between, and compares
// what was printed with what was reported back.
TEST_F(NetworkClientTest, PrintsWhatTheServerPreparedOnTheWorkstationsPrinters) {
  namespace np = networkprinting;
  auto client = NewClient();
  SignIn(*client, "s-1");
  // Two documents; the second arrives with a digest of other bytes.
  auto calls = std::make_shared<std::vector<np::Call>>();
  Answering([this, calls](httpx::ResponseWriter& w, httpx::Request& r) {
    ASSERT_EQ(r.url.path, std::string(desktopprinting::kNetworkPrintPath));
    np::Call call;
    // The fixture has read the body already.
    ASSERT_TRUE(jsonx::Decode(Last().body, call));
    calls->push_back(call);
    // Starts out as the answer to begin, announcing two documents; next and complete overwrite the
    // state below. Id and index are echoed from the call.
    np::Answer answer{
        .id = call.id, .state = np::AnswerState::kBegun, .index = call.index, .total = 2};
    if (call.action == np::kActionNext) {
      // The bytes differ by index: %PDF-0 for the first document and %PDF-1 for the second.
      const std::string bytes = "%PDF-" + std::to_string(call.index);
      answer.state = np::AnswerState::kPrepared;
      answer.prepared = domain::printing::PreparedDocument{
          .plan = {.order = "A-1", .printer = "Etiketten", .copies = 1},
          .document = {.name = "label.pdf", .format = "application/pdf", .bytes = bytes}};
      // The first digest matches its bytes. The second is that of the text other, so the
      // workstation has to notice that %PDF-1 is not what was announced.
      answer.document_digest =
          encoding::EncodeHex(ossl::SHA256(call.index == 0 ? bytes : std::string("other")));
    } else if (call.action == np::kActionComplete) {
      answer.state = np::AnswerState::kCompleted;
    }
    w.header().Set("Content-Type", "application/json");
    errs::Discard(w.Write(*jsonx::Encode(answer)));
  });
  auto printers = std::make_shared<KeptPrinters>();
  // The one object serves twice, as the dispatcher of the jobs and as the source of the print
  // profile. The station is looked up through httpapi::station::From, so the context of the call
  // has to carry it.
  const desktopprinting::NetworkDesktopPrinting printing(client, httpapi::station::From,
                                                         printers.get(), printers.get());
  const ctx::Context at_station = httpapi::station::WithID(ctx::Background(), "kasse-1");
  auto run = printing.Batch(at_station, *tenant::Parse("apotheke-nord"), {},
                            domain::printing::BatchRequest{.orders = {"A-1"}});
  ASSERT_TRUE(run) << run.error().Message();
  EXPECT_EQ(printers->asked, "kasse-1");
  ASSERT_EQ(printers->jobs.size(), 1u) << "the document of another digest is not printed";
  EXPECT_EQ(printers->jobs[0].document.bytes, "%PDF-0");
  EXPECT_EQ(printers->jobs[0].printer, "Etiketten");
  ASSERT_EQ(run->orders.size(), 1u);
  // One document printed and one failed makes the order partial. The run itself is still a
  // success, which is why it is checked as a value and not as an error.
  EXPECT_EQ(run->summary.partial, 1);

  // begin (with the station's profile, a fresh id), then next and complete
  // for each document, with the outcome the printer gave.
  ASSERT_EQ(calls->size(), 5u);
  // With two documents the calls are: 0 begin, 1 next, 2 complete, 3 next, 4 complete. The entries
  // at 2 and 4 therefore hold the outcomes of the first and the second document.
  EXPECT_EQ((*calls)[0].action, np::kActionBegin);
  EXPECT_EQ((*calls)[0].kind, np::kKindBatch);
  EXPECT_EQ((*calls)[0].id.size(), 32u);
  EXPECT_EQ((*calls)[0].profile.default_config.printer, "Etiketten");
  EXPECT_EQ((*calls)[2].action, np::kActionComplete);
  ASSERT_TRUE((*calls)[2].result);
  EXPECT_EQ((*calls)[2].result->state, np::PrintState::kPrinted);
  ASSERT_TRUE((*calls)[4].result);
  // The refused document is reported as failed, though no printer was asked, so the server learns
  // the outcome of both.
  EXPECT_EQ((*calls)[4].result->state, np::PrintState::kFailed);
  EXPECT_EQ(Last().header.Get("Authorization"), "Bearer " + std::string(kToken));
}

// Checks which paths the desktop handler refuses, in several spellings, and what the others get
// while no server is connected.
TEST(NetworkDesktopHandlerTest, TheWorkstationProtocolIsNeverReachable) {
  struct Case {
    const char* target;
    bool refused;
  };
  // The refused paths come plain, with dot segments, with a double slash and with %2F for the
  // slash, since another spelling must not open a closed route. The paths let through lie close
  // by: /api/v1/network is allowed although /api/v1/network/hardware below it is not.
  const Case cases[] = {
      {"/api/v1/network/hardware", true},
      {"/api/v1/network/hardware/poll", true},
      {"/api/v1/./network/hardware", true},
      {"//api/v1/print/local", true},
      {"/api/v1/print/local/../local", true},
      {"/api/v1%2Fprint%2Flocal", true},
      {"/api%2Fv1%2Fauth%2Fdevice-session", true},
      {"/api/v1/scan/captures/abc", true},
      {"/api/v1/x/../scan/captures", true},
      {"/api/v1/auth/device-status", false},
      {"/api/v1/print/documents", false},
      {"/api/v1/network", false},
      {"/api/v1/auth/session", false},
  };
  httpapi::local::LocalDeviceStatusHandler status = httpapi::local::NewLocalDeviceStatusHandler(
      [](httpx::ResponseWriter& w, httpx::Request&) { w.WriteHeader(204); });
  // Only the status route and the bundle are supplied. The handler gets no server client, so
  // requests that need one have to fail in an orderly way.
  const httpx::Handler handler = NetworkDesktopHandler(
      {.status = status, .bundle = [](httpx::ResponseWriter& w, httpx::Request&) {
         errs::Discard(w.Write("bundle"));
       }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    httpx::Request r = MakeRequest("GET", c.target);
    // Rule and handler are checked on the same request, so a path the rule refuses but the handler
    // lets through would be noticed.
    EXPECT_EQ(RefusedDesktopPath(r.url.path), c.refused);
    httpx::ResponseRecorder rec;
    handler(rec, r);
    if (c.refused) {
      EXPECT_EQ(rec.code(), 403);
      EXPECT_EQ(CodeOf(rec.body()), "authz.forbidden");
    } else if (std::string_view(c.target) == httpapi::local::kDeviceStatusPath) {
      // Local routes keep working without a server.
      EXPECT_EQ(rec.code(), 204);
    } else {
      // An allowed API path that is not local needs the server: it gets 503 for the missing
      // connection, not the 403 of a refused path.
      EXPECT_EQ(rec.code(), 503);
      EXPECT_EQ(CodeOf(rec.body()), "internal.unavailable");
    }
  }
  // A path outside the API is a page of the application and comes from the bundle, with or without
  // a server.
  httpx::ResponseRecorder page;
  httpx::Request index = MakeRequest("GET", "/orders");
  handler(page, index);
  EXPECT_EQ(page.body(), "bundle");
}

// Decodes the server's print policy for a room and takes it only in its exact form.
TEST(RoomPrintPolicyTest, OnlyTheAnswerForTheRoomAskedIsTaken) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
  };
  // The good cases show that the list of documents and the paper may each be empty. The refused
  // ones depart from that in one point each: a member too many, missing or repeated, another room,
  // a document listed twice or not offered by the room, a wrong paper, or a body that is no
  // object.
  const Case cases[] = {
      {"good",
       R"({"room":"shipping","documents":["prescription","invoice","dhl"],)"
       R"("protocolPaper":""})",
       true},
      {"nothing printed", R"({"room":"shipping","documents":[],"protocolPaper":"A5"})", true},
      {"extra member", R"({"room":"shipping","documents":[],"protocolPaper":"","x":1})", false},
      {"member missing", R"({"room":"shipping","documents":[]})", false},
      {"other room", R"({"room":"filling","documents":[],"protocolPaper":""})", false},
      {"repeated document", R"({"room":"shipping","documents":["dhl","dhl"],"protocolPaper":""})",
       false},
      {"document the room does not offer",
       R"({"room":"shipping","documents":["label"],"protocolPaper":""})", false},
      {"bad paper", R"({"room":"shipping","documents":[],"protocolPaper":"A9"})", false},
      {"paper not a text", R"({"room":"shipping","documents":[],"protocolPaper":5})", false},
      {"repeated member",
       R"({"room":"shipping","room":"shipping","documents":[],"protocolPaper":""})", false},
      {"not an object", R"([])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeRoomPrintPolicy(c.body, st::Room::kShipping).has_value(), c.ok);
  }
  // The documents allowed depend on the room: label is refused for shipping above and accepted for
  // filling here. The paper text A5 becomes the matching enum value.
  EXPECT_EQ(DecodeRoomPrintPolicy(R"({"room":"filling","documents":["label","protocol"],)"
                                  R"("protocolPaper":"A5"})",
                                  st::Room::kFilling)
                ->protocol_paper,
            st::PaperSize::kA5);
}

}  // namespace
}  // namespace kalvento::app::networkclient
