// The signed transport against the fake account service, through the
// directory call: retries, back-off, refusals, caps, redirects and skew.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "internal/services/accounts/accounts_test_support.h"
#include "internal/services/accounts/client.h"

namespace kalvento::accounts {
namespace {

using namespace std::chrono_literals;
using accountstest::AccountService;
using accountstest::Scripted;
using fixtures::CodeOf;

const Subject kAnna{"apotheke-nord", "u-anna"};

// GoogleTest builds a new fixture for each test, so scripted answers, request counts and recorded
// waits start empty every time.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.SetDirectory("apotheke-nord",
                          {{"u-anna", "anna", "Anna Beispiel", "pharmacist", true}});
  }
  Client NewClient(const std::function<void(Config&)>& adjust = nullptr) {
    return fixtures::ClientFor(service_, waits_, adjust);
  }
  // Counts what arrived at the directory path, so retries and followed redirects count as well as
  // first attempts.
  std::size_t Sent() { return service_.server().Requests(kDirectoryPath).size(); }

  AccountService service_;
  fixtures::Waits waits_;
};

TEST_F(Transport, SignedRequestReachesTheService) {
  auto directory = NewClient().Directory(ctx::Background(), kAnna);
  ASSERT_TRUE(directory.has_value()) << directory.error().Message();
  ASSERT_EQ(directory->accounts.size(), 1u);
  const auto sent = service_.server().Requests(kDirectoryPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.Get("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header.Get("Accept"), "application/json");
  // 43 characters are what 32 bytes take in unpadded base64: 256 bits at six per character,
  // rounded up.
  EXPECT_EQ(sent[0].header.Get("X-Kalvento-Account-MAC").size(), 43u);
  EXPECT_NE(sent[0].body.find(R"("hostname":"tresen-1")"), std::string::npos);

  // Another secret: the service's own check refuses the MAC.
  auto wrong = NewClient([](Config& c) {
                 // The wrong secret has the 32 bytes that the text form asks for, so it is refused
                 // for its value and not for its length.
                 c.secret = Secret::FromBytes(std::string(32, 'w'));
               }).Directory(ctx::Background(), kAnna);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(CodeOf(wrong.error()), kCodeInstanceRejected);
}

TEST_F(Transport, ThreeUnavailableAnswers) {
  // One scripted answer for each attempt; an unscripted request would get the ordinary signed
  // directory and the call would succeed.
  for (int i = 0; i < 3; ++i)
    service_.server().Script(std::string(kDirectoryPath), Scripted::Html(503));
  auto r = NewClient().Directory(ctx::Background(), kAnna);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(CodeOf(r.error()), kCodeUnreachable);
  EXPECT_EQ(r.error().Message(),
            "accounts: accountservice.unreachable: the account service answered 503 Service "
            "Unavailable");
  const auto sent = service_.server().Requests(kDirectoryPath);
  ASSERT_EQ(sent.size(), 3u);
  std::set<std::string> macs, bodies;
  // Three different MACs and three different body tails show that an attempt is built and signed
  // anew, not resent. The tail starts at the nonce; were the field absent, substr would throw on
  // npos and fail the test.
  for (const auto& s : sent) {
    macs.insert(s.header.Get("X-Kalvento-Account-MAC"));
    bodies.insert(s.body.substr(s.body.find("\"nonce\"")));
  }
  EXPECT_EQ(macs.size(), 3u);
  EXPECT_EQ(bodies.size(), 3u);
  // Three attempts have two gaps, the second twice as long as the first; no wait follows the last
  // attempt.
  EXPECT_EQ(waits_.Taken(), (std::vector<std::chrono::nanoseconds>{250ms, 500ms}));
}

TEST_F(Transport, RefusalsByStatusAndBody) {
  struct Case {
    const char* name;
    Scripted answer;
    std::string_view code;
    std::size_t requests;
  };
  // A known service code decides before the status does: the stale answer comes with a 503 yet is
  // sent once, while the bare 503 above is tried three times. A 400 is final when its body is a
  // JSON error, even with a code of another family, but is retried as HTML. A 429 with such a code
  // and a 204 without a body are retried too.
  const Case cases[] = {
      {"stale 503", Scripted::Error(503, "accountservice.request_stale"), kCodeRequestStale, 1},
      {"unknown instance", Scripted::Error(403, "accountservice.instance_unknown"),
       kCodeInstanceUnknown, 1},
      {"top-level code", Scripted::Json(409, R"({"code":"accountservice.nonce_reused"})"),
       kCodeNonceReused, 1},
      {"JSON 400", Scripted::Error(400, "validation.failed"), kCodeInstanceRejected, 1},
      {"HTML 400", Scripted::Html(400), kCodeUnreachable, 3},
      {"429 other code", Scripted::Error(429, "auth.rate_limited"), kCodeUnreachable, 3},
      {"204", Scripted::Json(204, ""), kCodeUnreachable, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A service of its own for each case: a refusal that ends after one request leaves two
    // scripted answers over, which would otherwise be served to the next case.
    AccountService service;
    fixtures::Waits waits;
    for (int i = 0; i < 3; ++i) service.server().Script(std::string(kDirectoryPath), c.answer);
    auto r = fixtures::ClientFor(service, waits).Directory(ctx::Background(), kAnna);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(CodeOf(r.error()), c.code) << r.error().Message();
    EXPECT_EQ(service.server().Requests(kDirectoryPath).size(), c.requests);
  }
}

TEST_F(Transport, AnswerCap) {
  // The cap is inclusive: 65536 bytes are still read and accepted, one byte more is refused.
  service_.server().Script(std::string(kDirectoryPath), Scripted::Padded(65536));
  auto exact = NewClient().Directory(ctx::Background(), kAnna);
  EXPECT_TRUE(exact.has_value()) << exact.error().Message();

  // Only one oversized answer is scripted, so a retry would be answered normally; the failure thus
  // also shows that this refusal is final.
  service_.server().Script(std::string(kDirectoryPath), Scripted::Padded(65537));
  auto over = NewClient().Directory(ctx::Background(), kAnna);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(CodeOf(over.error()), kCodeResponseInvalid);
  EXPECT_EQ(over.error().Message(),
            "accounts: accountservice.response_invalid: the answer exceeds 65536 bytes");
}

TEST_F(Transport, CancelDuringBackoff) {
  service_.server().Script(std::string(kDirectoryPath), Scripted::Html(503));
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  // The sleep hook cancels the context before it sleeps, which puts the cancellation exactly
  // between the first and the second attempt without depending on timing.
  auto client = NewClient([cancel = cancel](Config& config) {
    config.sleep = [cancel](const ctx::Context& c, std::chrono::nanoseconds d) {
      cancel();
      return SleepContext(c, d);
    };
  });
  auto r = client.Directory(c, kAnna);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(CodeOf(r.error()), kCodeUnreachable);
  // The cancellation stays in the error chain beneath the unreachable code, so a caller can tell
  // it from an outage.
  EXPECT_TRUE(errs::Is(r.error(), ctx::kCanceled));
  EXPECT_EQ(Sent(), 1u);

  // A context already ended sends nothing.
  auto none = NewClient().Directory(c, kAnna);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(CodeOf(none.error()), kCodeUnreachable);
  EXPECT_EQ(Sent(), 1u);
}

TEST_F(Transport, Redirects) {
  const std::string same = service_.Origin() + std::string(kDirectoryPath);
  // Four redirects to the same origin are followed: the first request and four more make five, the
  // last of which gets the directory.
  for (int i = 0; i < 4; ++i) {
    service_.server().Script(std::string(kDirectoryPath), Scripted::Redirect(307, same));
  }
  auto four = NewClient().Directory(ctx::Background(), kAnna);
  EXPECT_TRUE(four.has_value()) << four.error().Message();
  EXPECT_EQ(Sent(), 5u);

  AccountService other;
  other.SetDirectory("apotheke-nord", {});
  // The fifth redirect is the one refused. The requests are again five, the first and four
  // followed, but the last is answered by another redirect.
  for (int i = 0; i < 5; ++i) {
    other.server().Script(std::string(kDirectoryPath),
                          Scripted::Redirect(308, other.Origin() + std::string(kDirectoryPath)));
  }
  fixtures::Waits waits;
  auto five = fixtures::ClientFor(other, waits, [](Config& c) {
                // With a single attempt the count of five belongs to one redirect chain; a retry
                // would find the script used up and succeed.
                c.attempts = 1;
              }).Directory(ctx::Background(), kAnna);
  ASSERT_FALSE(five.has_value());
  EXPECT_EQ(CodeOf(five.error()), kCodeUnreachable);
  EXPECT_NE(five.error().Message().find("too many redirects"), std::string::npos);
  EXPECT_EQ(other.server().Requests(kDirectoryPath).size(), 5u);

  // Another host (the same server under another name) is never asked.
  AccountService third;
  // The port is the same server's, so a redirect that was followed would be recorded by the server
  // whose requests are counted below.
  const std::string foreign =
      "https://localhost:" + std::to_string(third.server().Port()) + std::string(kDirectoryPath);
  // A refused redirect counts as an unreachable service and is retried, hence one scripted answer
  // for each of the three attempts.
  for (int i = 0; i < 3; ++i) {
    third.server().Script(std::string(kDirectoryPath), Scripted::Redirect(302, foreign));
  }
  auto cross = fixtures::ClientFor(third, waits).Directory(ctx::Background(), kAnna);
  ASSERT_FALSE(cross.has_value());
  EXPECT_EQ(CodeOf(cross.error()), kCodeUnreachable);
  EXPECT_TRUE(errs::Is(cross.error(), kErrForeignHost));
  EXPECT_EQ(third.server().Requests().size(), 3u);  // one per attempt, none redirected
}

TEST_F(Transport, AttemptTimeOut) {
  Scripted slow = Scripted::Padded(0);
  // The delay is ten times the 200 ms attempt limit set below, so the first attempt cannot be
  // answered in time.
  slow.delay = 2s;
  service_.server().Script(std::string(kDirectoryPath), slow);
  auto r = NewClient([](Config& c) { c.timeout = 200ms; }).Directory(ctx::Background(), kAnna);
  // The slow first attempt times out and the second is answered.
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  // The timed-out request reached the service and is counted; the limit holds for one attempt, so
  // the second starts with its own.
  EXPECT_EQ(Sent(), 2u);
  EXPECT_EQ(waits_.Taken(), (std::vector<std::chrono::nanoseconds>{250ms}));
}

TEST_F(Transport, ClockSkew) {
  // The client's clock stands still at a whole second, so the time the calls take does not move
  // its side of the comparison.
  const clock::Instant fixed = std::chrono::floor<std::chrono::seconds>(clock::Now());
  auto at = [&](std::chrono::seconds offset) {
    service_.SetServerTimeOffset(offset);
    return NewClient([&](Config& c) { c.now = [fixed] { return fixed; }; })
        .Directory(ctx::Background(), kAnna);
  };
  // Exactly 300 seconds, the 5m0s of the message below, is tolerated in both directions; 301 is
  // refused.
  EXPECT_TRUE(at(300s).has_value());
  EXPECT_TRUE(at(-300s).has_value());
  auto ahead = at(301s);
  ASSERT_FALSE(ahead.has_value());
  EXPECT_EQ(CodeOf(ahead.error()), kCodeClockSkew);
  EXPECT_EQ(ahead.error().Message(),
            "accounts: accountservice.clock_skew: the account service's clock differs from ours by "
            "5m1s, 5m0s tolerated");
  auto behind = at(-360s);
  ASSERT_FALSE(behind.has_value());
  EXPECT_EQ(CodeOf(behind.error()), kCodeClockSkew);
}

}  // namespace
}  // namespace kalvento::accounts
