// The pairing routes over the API's TLS 1.3 server on 127.0.0.1: their body
// rules, identifier checks, the pairing budget with its Retry-After, the
// read-back of a redeem and the transport rule; the budget's per-peer and
// per-instance keys in memory.

#include "internal/httpapi/network/network_pairing.h"

#include <future>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/network/network_test_support.h"
#include "internal/httpapi/network/pairing_budget.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/services/server/servermanagement/pairing.h"

namespace kalvento::httpapi::network {
namespace {

namespace sm = servermanagement;
using fixtures::CodeIn;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The fake service and the enrollment bodies both use this origin; if they differed, each prepare
// and redeem would end in setup.account_origin_mismatch.
constexpr std::string_view kOrigin = "https://accounts.example";

// 32 bytes make 43 characters without padding. That is 258 bits for 256, so the last character has
// two unused bits, which must be zero.
std::string Secret(char fill) { return encoding::kRawURLBase64.Encode(std::string(32, fill)); }

// The pairing service as the routes see it: fixed answers, a window that
// can be held until the test lets it go, and the calls it received.
class FakePairing final : public sm::NetworkPairingService {
 public:
  errs::Result<networksetup::CandidateWindow> CandidateWindow(const ctx::Context&) override {
    // Counted before the wait, so a test can tell that a request has arrived while it is still
    // being held. A future that was never set is not valid and is skipped.
    ++windows;
    if (hold.valid()) hold.wait();
    // The panic is tested before the error, so a test may leave the error set and still get the
    // panic.
    if (panic) throw errs::Panic("pairing test: the service failed");
    if (window_error) return errs::Fail(window_error);
    return networksetup::CandidateWindow{.server_time = clock::Instant(1'800'000'000s),
                                         .expires_at = clock::Instant(1'800'000'600s),
                                         .account_origin = std::string(kOrigin)};
  }
  std::string AccountOrigin() override { return std::string(kOrigin); }
  // Echoes the id and ignores the secret, but device and instance are fixed. A redeem for any
  // instance other than inst-1 would therefore fail the read-back comparison.
  errs::Result<sm::CandidateStatus> Poll(const ctx::Context&, std::string_view id,
                                         std::string_view) override {
    sm::CandidateStatus status;
    status.candidate = networksetup::Candidate{.id = std::string(id),
                                               .pharmacy_id = "apotheke-nord",
                                               .pharmacy_name = "Apotheke Nord",
                                               .user_id = "u-anna",
                                               .device_id = "tresen-2",
                                               .instance_id = "inst-1",
                                               .name = "Tresen 2",
                                               .expires_at = clock::Instant(1'800'000'600s),
                                               .approved = true,
                                               .consumed = consumed};
    return status;
  }
  errs::Result<sm::CandidateView> Prepare(const ctx::Context& c,
                                          const sm::CandidateRequest& r) override {
    ++prepares;
    // Dereferenced without a check, since the fake's Poll has no failing path.
    auto status = Poll(c, r.id, r.poll_secret);
    return status->candidate;
  }
  // Hands the device back as it was sent and leaves the consumed flag alone, so a test decides
  // through that flag whether the read-back agrees.
  errs::Result<networkpairing::Device> Redeem(const ctx::Context&,
                                              const sm::CandidateRequest& r) override {
    return networkpairing::Device{.enrollment_generation = std::string(32, 'c'),
                                  .id = r.device.id,
                                  .instance_id = r.device.instance_id,
                                  .name = r.device.name,
                                  .paired_at = {},
                                  .revoked_at = {}};
  }

  // Shared, because several requests wait on the same release at once.
  std::shared_future<void> hold;
  errs::Error window_error;
  bool consumed = true;
  bool panic = false;
  // The server's handlers and the test thread use the counters at the same time, so they are
  // atomic.
  std::atomic<int> windows{0};
  std::atomic<int> prepares{0};
};

class NetworkPairingTest : public ::testing::Test {
 protected:
  NetworkPairingTest() {
    auto built = NewNetworkPairing(service_, clock_.Func(), f_.options);
    EXPECT_TRUE(built) << built.error().Message();
    handler_ = *built;
    served_ = std::make_unique<fixtures::TLSServed>(handler_);
  }

  // The byte source returns n bytes of 0x07, so each call yields the same id. Its expiry is that
  // of the fake's candidate window.
  static std::string CandidateID() {
    return networksetup::NewCandidateID(
               clock::Instant(1'800'000'600s),
               [](std::size_t n) { return errs::Result<std::string>(std::string(n, '\x07')); })
        .value();
  }
  // A complete enrollment for prepare and redeem alike. The three secrets differ in their fill
  // letter, and the user has no code, which the routes accept.
  static std::string Enrollment(std::string_view instance = "inst-1") {
    return R"({"accountOrigin":")" + std::string(kOrigin) + R"(","candidateId":")" + CandidateID() +
           R"(","pollSecret":")" + Secret('p') + R"(","bearer":")" + Secret('b') +
           R"(","instanceSecret":")" + Secret('s') +
           R"(","device":{"id":"tresen-2","instanceId":")" + std::string(instance) +
           R"(","name":"Tresen 2"},"user":{"email":"anna@example.org","password":"pw"}})";
  }

  // A POST over TLS 1.3 with a JSON body.
  fixtures::Served Post(std::string_view path, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers = {
                            {"Content-Type", "application/json"}}) {
    return served_->Do("POST", path, headers, std::move(body));
  }

  // The order matters: the clock, the service and the options are ready when the constructor body
  // builds the handler, and the server, declared last, is destroyed first, while what it calls
  // still exists.
  fixtures::Fixture f_;
  fixtures::ManualClock clock_;
  std::shared_ptr<FakePairing> service_ = std::make_shared<FakePairing>();
  httpx::Handler handler_;
  std::unique_ptr<fixtures::TLSServed> served_;
};

TEST_F(NetworkPairingTest, DecodesSmallStrictBodies) {
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    const char* content_type;
    const char* want;
  };
  const std::string poll_id = CandidateID();
  std::string stray_bits = Secret('p');
  // The encoding of 32 letters p ends in A, six zero bits, four of which belong to the last byte.
  // B sets the lowest, unused bit: a lenient decoder would read the same 32 bytes, so a refusal
  // shows that this second spelling is not accepted.
  stray_bits.back() = 'B';
  // Member names match without regard to case, so CandidateID alone is accepted. Given together
  // with candidateId it counts as the same name twice and is refused.
  const Case cases[] = {
      {"empty object", "/api/v1/network-setup/time", "{ }", "application/json", "200 "},
      {"a member", "/api/v1/network-setup/time", R"({"x":1})", "application/json",
       "400 request.malformed_json"},
      {"no body", "/api/v1/network-setup/time", "", "application/json",
       "400 request.malformed_json"},
      {"charset", "/api/v1/network-setup/time", "{}", "application/json; charset=utf-8", "200 "},
      {"plain text", "/api/v1/network-setup/time", "{}", "text/plain",
       "415 request.unsupported_media_type"},
      {"trailing value", "/api/v1/network-setup/time", "{} {}", "application/json",
       "400 request.malformed_json"},
      {"array", "/api/v1/network-setup/time", "[]", "application/json",
       "400 request.malformed_json"},
      {"declared 8193 bytes", "/api/v1/network-setup/time", std::string(8193, ' '),
       "application/json", "413 request.body_too_large"},
      {"name twice in two spellings", "/api/v1/network-setup/poll",
       R"({"candidateId":")" + poll_id + R"(","CandidateID":")" + poll_id + R"(","pollSecret":")" +
           Secret('p') + R"("})",
       "application/json", "400 request.malformed_json"},
      {"other spelling alone", "/api/v1/network-setup/poll",
       R"({"CandidateID":")" + poll_id + R"(","pollSecret":")" + Secret('p') + R"("})",
       "application/json", "200 "},
      {"stray bits in the poll secret", "/api/v1/network-setup/poll",
       R"({"candidateId":")" + poll_id + R"(","pollSecret":")" + stray_bits + R"("})",
       "application/json", "403 authz.forbidden"},
      {"malformed candidate id", "/api/v1/network-setup/poll",
       R"({"candidateId":"v2.x","pollSecret":")" + Secret('p') + R"("})", "application/json",
       "403 authz.forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Far apart, so the budget never refuses here.
    clock_.Advance(61s);
    const fixtures::Served s = Post(c.path, c.body, {{"Content-Type", c.content_type}});
    // A good answer has no fault code, which is why the expected text "200 " ends in a space.
    EXPECT_EQ(std::to_string(s.status) + " " + CodeIn(s.body), c.want) << s.body;
    EXPECT_EQ(s.header.Get("Cache-Control"), "no-store");
  }
  // A body of unknown length is cut at the limit once read.
  httpx::Request chunked =
      fixtures::MakeRequest("POST", "/api/v1/network-setup/time",
                            {{"Content-Type", "application/json"}}, std::string(8193, ' '));
  // Hides the size from any check of the declared length, so the refusal has to come from counting
  // while reading.
  chunked.content_length = -1;
  chunked.tls = fixtures::TLSFacts("TLSv1.3");
  const fixtures::Served cut = fixtures::ServeHandler(handler_, std::move(chunked));
  EXPECT_EQ(fixtures::FaultOf(cut.status, cut.body), "413 request.body_too_large");
  EXPECT_THAT(cut.body, HasSubstr(R"("limit":8192)"));
}

TEST_F(NetworkPairingTest, RefusesTheClassAndPeerBudgetsWithTheirRetryAfter) {
  for (int i = 0; i < 24; ++i) {
    // Decoded, then refused: the origin is missing.
    EXPECT_EQ(Post("/api/v1/network-setup/prepare", "{}").status, 409);
    // The 24 requests fall on seconds 0 to 23 and the clock then stands at 24. The first one turns
    // 60 seconds old after another 36.
    clock_.Advance(1s);
  }
  // This 25th prepare is refused and must not be counted for the peer: otherwise the sixth time
  // request below would already be the peer's 31st.
  fixtures::Served refused = Post("/api/v1/network-setup/prepare", "{}");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(CodeIn(refused.body), "auth.rate_limited");
  // The oldest of the 24 leaves the window 36 s from now.
  EXPECT_EQ(refused.header.Get("Retry-After"), "36");
  EXPECT_THAT(refused.body, HasSubstr(R"("retryAfterSeconds":36)"));

  // The same peer's 31st request within the minute, while the polls still
  // have room.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Post("/api/v1/network-setup/time", "{}").status, 200);
  refused = Post("/api/v1/network-setup/time", "{}");
  EXPECT_EQ(refused.status, 429);
  // The clock has not moved, and the peer's oldest request is the same first prepare, hence 36
  // again.
  EXPECT_EQ(refused.header.Get("Retry-After"), "36");
}

TEST_F(NetworkPairingTest, RefusesTheNinthRequestWhileEightRun) {
  std::promise<void> release;
  // Has to be set before any request starts, since the service reads it in the handler's threads.
  service_->hold = release.get_future().share();
  std::vector<std::future<fixtures::Served>> running;
  for (int i = 0; i < 8; ++i) {
    running.push_back(std::async(std::launch::async,
                                 [this] { return Post("/api/v1/network-setup/time", "{}"); }));
  }
  while (service_->windows < 8) std::this_thread::sleep_for(1ms);
  // Sent once all eight are inside the service. It must be refused before it gets there, or it
  // would wait on the same release and the test would hang.
  const fixtures::Served ninth = Post("/api/v1/network-setup/time", "{}");
  EXPECT_EQ(ninth.status, 429);
  EXPECT_EQ(ninth.header.Get("Retry-After"), "1");
  // Must come before the results are collected. The checks above are EXPECT for the same reason:
  // leaving early would destroy the futures of std::async, which wait for their requests, while
  // those are still held.
  release.set_value();
  for (auto& r : running) EXPECT_EQ(r.get().status, 200);
  // The slots are free again once the held requests have ended.
  EXPECT_EQ(Post("/api/v1/network-setup/time", "{}").status, 200);
}

TEST_F(NetworkPairingTest, CountsAttemptsPerWorkstationInstance) {
  for (int i = 0; i < 5; ++i) {
    const fixtures::Served s = Post("/api/v1/network-setup/prepare", Enrollment());
    EXPECT_EQ(s.status, 200) << s.body;
  }
  // A redeem after five prepares shows that both routes draw on one count for inst-1. Six requests
  // stay below the 24 of the class and the 30 of the peer, so neither of those limits can be the
  // cause.
  const fixtures::Served sixth = Post("/api/v1/network-setup/redeem", Enrollment());
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(CodeIn(sixth.body), "auth.rate_limited");
  EXPECT_EQ(service_->prepares, 5);
  // Another instance still gets through.
  EXPECT_EQ(Post("/api/v1/network-setup/prepare", Enrollment("inst-2")).status, 200);
}

TEST_F(NetworkPairingTest, AnswersARedeemOnlyOnceReadBackAsConsumed) {
  fixtures::Served redeemed = Post("/api/v1/network-setup/redeem", Enrollment());
  EXPECT_EQ(redeemed.status, 200) << redeemed.body;
  EXPECT_EQ(redeemed.body,
            R"({"tenant":"apotheke-nord","deviceId":"tresen-2","instanceId":"inst-1",)"
            R"("enrollmentGeneration":"cccccccccccccccccccccccccccccccc"})"
            "\n");
  // The fake's Redeem still returns a device, so the 503 can come only from the read-back.
  service_->consumed = false;
  redeemed = Post("/api/v1/network-setup/redeem", Enrollment());
  EXPECT_EQ(fixtures::FaultOf(redeemed.status, redeemed.body), "503 internal.unavailable");

  std::string other = Enrollment();
  // Everything but the origin stays well-formed, which leaves the mismatch as the cause.
  other.replace(other.find(kOrigin), kOrigin.size(), "https://elsewhere.example");
  EXPECT_EQ(CodeIn(Post("/api/v1/network-setup/prepare", other).body),
            "setup.account_origin_mismatch");
}

TEST_F(NetworkPairingTest, ServesOnlyTLS13WithoutOriginAndOnlyItsPaths) {
  // The Origin header is present but empty, and that is enough for a refusal.
  EXPECT_EQ(CodeIn(Post("/api/v1/network-setup/time", "{}",
                        {{"Content-Type", "application/json"}, {"Origin", ""}})
                       .body),
            "authz.forbidden");
  const fixtures::Served get = served_->Do("GET", "/api/v1/network-setup/time", {}, std::nullopt);
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header.Get("Allow"), "POST");
  // Two requests are sent, one for the status and one for the body.
  EXPECT_EQ(fixtures::FaultOf(Post("/api/v1/network-setup/other", "{}").status,
                              Post("/api/v1/network-setup/other", "{}").body),
            "404 resource.not_found");
  EXPECT_EQ(CodeIn(Post("/api/v1/network-setup/time?x=1", "{}").body), "authz.forbidden");

  // Plain HTTP, and TLS 1.2 in the request's facts: the listener itself
  // never completes a TLS 1.2 handshake.
  for (const char* version : {"", "TLSv1.2"}) {
    httpx::Request r = fixtures::MakeRequest("POST", "/api/v1/network-setup/time",
                                             {{"Content-Type", "application/json"}}, "{}");
    // For the empty version the TLS facts stay unset, which is how a plain HTTP request looks to
    // the route.
    if (*version != '\0') r.tls = fixtures::TLSFacts(version);
    EXPECT_EQ(CodeIn(fixtures::ServeHandler(handler_, std::move(r)).body), "authz.forbidden");
  }
  const auto curl12 =
      httpx::servertest::RunCommand("curl -sk --tls-max 1.2 --max-time 10 -X POST https://" +
                                    served_->addr() + "/api/v1/network-setup/time");
  EXPECT_NE(curl12.exit_code, 0) << curl12.output;
}

TEST_F(NetworkPairingTest, ChainAnswersPanicsAndBare429sOnce) {
  // A rate limit from the service carries no waiting time, so the 60 below has to come from the
  // chain's guard and not from the pairing budget.
  service_->window_error = apperr::New("auth.rate_limited");
  fixtures::Served limited = Post("/api/v1/network-setup/time", "{}");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header.Get("Retry-After"), "60");
  EXPECT_FALSE(limited.header.Get("X-Request-Id").empty());
  EXPECT_EQ(limited.header.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(f_.RequestLines().size(), 1u);

  service_->panic = true;
  const fixtures::Served failed = Post("/api/v1/network-setup/time", "{}");
  EXPECT_EQ(fixtures::FaultOf(failed.status, failed.body), "500 internal.error");
  EXPECT_FALSE(failed.header.Get("X-Request-Id").empty());
  int panicked = 0;
  for (const std::string& line : f_.log->Lines()) {
    panicked += line.find("handler panicked") != std::string::npos;
  }
  EXPECT_EQ(panicked, 1);
  // One more than before: a request that panicked still gets its request line.
  EXPECT_EQ(f_.RequestLines().size(), 2u);
  // The failed request's slot was given back.
  service_->panic = false;
  service_->window_error = {};
  // With the two requests above this makes ten from one peer on a clock that stands still, far
  // from its limit of 30.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Post("/api/v1/network-setup/time", "{}").status, 200);
}

TEST(NetworkPairingBudgetTest, KeysPeersByAddressAndInstancesWhateverThePeer) {
  struct Case {
    const char* remote;
    const char* peer;
  };
  // The IPv4-mapped form gives the same key as the plain address, the zone is dropped and a
  // missing port is accepted. An empty address and a host name both fall under "unknown", so such
  // callers share one budget.
  for (const Case& c :
       {Case{"192.0.2.1:4000", "192.0.2.1"}, Case{"[::ffff:192.0.2.1]:5", "192.0.2.1"},
        Case{"[fe80::1%eth0]:80", "fe80::1"}, Case{"192.0.2.1", "192.0.2.1"}, Case{"", "unknown"},
        Case{"host.example:1", "unknown"}}) {
    EXPECT_EQ(PairingPeer(c.remote), c.peer) << c.remote;
  }

  fixtures::ManualClock clock;
  PairingBudget budget(clock.Func());
  // Releases straight away, so the limit on running requests stays out of the way and the counts
  // per minute are what is tested. If the second release counted too, running() would not come out
  // at 0.
  const auto poll = [&budget](const std::string& remote) {
    PairingBudget::Admission a = budget.Reserve(PairingBudget::Class::kPolls, remote);
    if (a.admitted) {
      a.release();
      a.release();  // counted down once
    }
    return a;
  };
  for (int i = 0; i < 30; ++i) {
    // The two spellings take turns, 15 requests each. Were they separate peers, neither would be
    // near 30 and the next poll would be admitted.
    ASSERT_TRUE(poll(i % 2 == 0 ? "[::ffff:192.0.2.1]:1000" : "192.0.2.1:2000").admitted) << i;
  }
  EXPECT_EQ(budget.running(), 0);
  EXPECT_FALSE(poll("192.0.2.1:3000").admitted);

  // 120 polls of all peers together, then the 121st.
  for (int i = 0; i < 90; ++i) {
    // 90 new addresses with one poll each, plus the 30 above, make 120. The refused 31st must not
    // count, or the last of these would fail.
    ASSERT_TRUE(poll("198.51.100." + std::to_string(i) + ":1").admitted) << i;
  }
  clock.Advance(10s);
  // The address is new, so its own count is empty and the limit of the class is what refuses it.
  // The oldest poll is 10 seconds old, which leaves 50 of the 60.
  const PairingBudget::Admission full = poll("203.0.113.9:1");
  EXPECT_FALSE(full.admitted);
  EXPECT_EQ(full.retry_after, 50s);

  for (int i = 0; i < 5; ++i) ASSERT_TRUE(budget.Credential("inst-1").admitted);
  // The five attempts happened at this same instant, so the full minute remains. The refused sixth
  // does not extend it.
  EXPECT_EQ(budget.Credential("inst-1").retry_after, 60s);
  clock.Advance(60s);
  // Exactly 60 seconds later the old attempts no longer count, so waiting the stated time is
  // enough.
  EXPECT_TRUE(budget.Credential("inst-1").admitted);
}

}  // namespace
}  // namespace kalvento::httpapi::network
