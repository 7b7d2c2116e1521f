/*
 * Checks pacing, time limits, the choice of transport and the parsing of dashboard hosts. Most
 * transport tests put a Recorder under the client and inspect the contexts it was given, since a
 * released limit shows there as a cancelled context. Pacing runs on a ManualClock, while the
 * deadlines are compared with the real steady clock. The pinned client and the redirects are tried
 * against a local platform server instead.
 */
#include "internal/integrations/partner/partner.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/telemedicine/pacing/pacing_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/field.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::partner {

namespace pacing = ::kalvento::integrations::telemedicine::pacing;
namespace {

using pacing::pacingtest::ManualClock;
namespace shoptest = integrations::shop::shoptest;

// The transport underneath: records what reached it, with the partner
// clock's time and the context it was given, and answers a small body.
class Recorder final : public httpx::RoundTripper {
 public:
  explicit Recorder(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

  struct Sent {
    std::string url;
    clock::Instant at;
    ctx::Context context;
  };

  errs::Result<httpx::ClientResponse> RoundTrip(const ctx::Context& c,
                                                httpx::ClientRequest request) const override {
    {
      sync::MutexLock lock(mu_);
      // Recorded before the refusal below, so a test can also inspect the context of a request
      // that failed.
      sent_.push_back(Sent{request.url.String(), clock_->Now(), c});
    }
    if (fail_) return errs::Fail(errs::New("recorder: refused"));
    httpx::ClientResponse r;
    r.status = 200;
    r.body = httpx::StringBody("answer");
    return r;
  }

  std::vector<Sent> Seen() const {
    sync::MutexLock lock(mu_);
    // A copy, so callers can look through it without the lock while other threads still send.
    return sent_;
  }
  bool fail_ = false;

 private:
  std::shared_ptr<ManualClock> clock_;
  mutable sync::Mutex mu_;
  mutable std::vector<Sent> sent_ KV_GUARDED_BY(mu_);
};

class PartnerTransportTest : public ::testing::Test {
 protected:
  // Calls the transport directly, so the client's own timeout plays no part and a limit seen by
  // the Recorder comes from the VododediTransport.
  errs::Result<httpx::ClientResponse> Get(const Client& client, const ctx::Context& c,
                                          std::string_view url) {
    auto request = httpx::NewClientRequest("GET", url);
    EXPECT_TRUE(request);
    return client.transport->RoundTrip(c, std::move(*request));
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<const VododediTraffic> traffic_ = NewVododediTraffic(clock_);
  std::shared_ptr<Recorder> next_ = std::make_shared<Recorder>(clock_);
};

TEST_F(PartnerTransportTest, StartsToOneHostKeepTheGapAndAQueuedCallerThatLeavesNeverSends) {
  const Client client = ThroughPartnerTransport(Client{next_, std::chrono::seconds(15)}, traffic_);
  EXPECT_EQ(client.timeout, std::chrono::nanoseconds::zero());

  ASSERT_TRUE(Get(client, ctx::Background(), "https://dash.example/a"));
  // The second caller gives up while it waits for the gap.
  auto [leaving, leave] = ctx::WithCancel(ctx::Background());
  // The placeholder is an error other than kCanceled, so the check below cannot pass if the thread
  // never stored its result.
  errs::Result<httpx::ClientResponse> left = errs::Fail(errs::New("not run"));
  std::jthread gives_up([&, c = leaving] { left = Get(client, c, "https://dash.example/b"); });
  // Leaving only after the caller sleeps makes sure that it gives up in the queue and not before
  // it got there. The sleeps add up over the test, hence the 2 for the next caller.
  ASSERT_TRUE(clock_->AwaitSleeps(1));
  leave();
  // The join must come before `left` is read, since the thread writes it without a lock.
  gives_up.join();
  ASSERT_FALSE(left);
  EXPECT_TRUE(errs::Is(left.error(), ctx::kCanceled));
  EXPECT_EQ(next_->Seen().size(), 1u);

  // The next caller starts a full gap after the first start, and its time
  // limit starts only after the wait.
  errs::Result<httpx::ClientResponse> second = errs::Fail(errs::New("not run"));
  // The host differs only in case, yet it has to wait for the same turn as "dash.example". The URL
  // that is sent keeps its capitals.
  std::jthread waits([&] { second = Get(client, ctx::Background(), "https://DASH.example/c"); });
  ASSERT_TRUE(clock_->AwaitSleeps(2));
  // Taken while the caller still waits. A limit started on entry, before this moment, would end
  // earlier than queued_at plus 15 s and fail the deadline check below.
  const auto queued_at = std::chrono::steady_clock::now();
  clock_->Advance(std::chrono::milliseconds(1200));
  waits.join();
  ASSERT_TRUE(second);
  const auto sent = next_->Seen();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].url, "https://DASH.example/c");
  EXPECT_GE(sent[1].at - sent[0].at, pacing::kHostGap);
  ASSERT_TRUE(sent[1].context.Deadline());
  EXPECT_GE(*sent[1].context.Deadline(), queued_at + std::chrono::seconds(15));

  // Another host has its own turn.
  ASSERT_TRUE(Get(client, ctx::Background(), "https://other.example/"));
  // The manual clock was not advanced again, so an equal time means that this request did not wait
  // for the first host's gap.
  EXPECT_EQ(next_->Seen().back().at, sent[1].at);
}

TEST_F(PartnerTransportTest, TheDeadlineLastsUntilTheBodyEndsOrCloses) {
  // Several requests go to one host here and nothing advances the clock by hand. The Recorder
  // still stamps times from clock_, so this test compares contexts and not times.
  auto jumping = std::make_shared<ManualClock>(true);
  const Client client =
      ThroughPartnerTransport(Client{next_, std::chrono::seconds(15)}, NewVododediTraffic(jumping));
  auto read = Get(client, ctx::Background(), "https://dash.example/read");
  ASSERT_TRUE(read);
  const ctx::Context reading = next_->Seen().back().context;
  EXPECT_FALSE(reading.Done());
  // Three bytes take "ans" of "answer", which leaves the body unfinished and "wer" for ReadAll.
  char buffer[3];
  ASSERT_TRUE(read->body->Read(buffer));
  EXPECT_FALSE(reading.Done());  // in force while the caller reads
  EXPECT_EQ(httpx::ReadAll(*read->body).value_or(""), "wer");
  // kCanceled, not an expired deadline, shows that reaching the end released the limit long before
  // its 15 s were over.
  EXPECT_TRUE(errs::Is(reading.Err(), ctx::kCanceled));

  auto closed = Get(client, ctx::Background(), "https://dash.example/close");
  ASSERT_TRUE(closed);
  const ctx::Context unread = next_->Seen().back().context;
  EXPECT_FALSE(unread.Done());
  closed->body->Close();
  EXPECT_TRUE(errs::Is(unread.Err(), ctx::kCanceled));

  // A refused request has no body to release the limit later, so RoundTrip itself must have
  // cancelled the context by the time it returns.
  next_->fail_ = true;
  EXPECT_FALSE(Get(client, ctx::Background(), "https://dash.example/fails"));
  EXPECT_TRUE(errs::Is(next_->Seen().back().context.Err(), ctx::kCanceled));

  // Without a limit the request goes on as it came.
  next_->fail_ = false;
  // The empty braces give a zero timeout, which makes RoundTrip pass the caller's context on
  // without a deadline.
  const Client unlimited = ThroughPartnerTransport(Client{next_, {}}, NewVododediTraffic(jumping));
  ASSERT_TRUE(Get(unlimited, ctx::Background(), "https://dash.example/plain"));
  EXPECT_FALSE(next_->Seen().back().context.Deadline());
}

TEST_F(PartnerTransportTest, PinnedClientRefusesLoopbackWhileTheTestSeamsReachThePlatform) {
  shoptest::Platform platform({});
  auto jumping = std::make_shared<ManualClock>(true);
  // With neither a client nor a way out, the request leaves by the pinned client's own transport.
  const Client pinned = ThroughPartnerTransport(std::nullopt, NewVododediTraffic(jumping));
  const std::string loopback = "https://127.0.0.1:" + std::to_string(platform.port()) + "/";
  auto refused = Get(pinned, ctx::Background(), loopback);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), transport::kErrNotPublic)) << refused.error().Message();
  // The refusal has to come before anything is sent: the server is listening on that port but must
  // see no request.
  EXPECT_TRUE(platform.Requests().empty());

  // The same kind of transport, now given the platform's resolver, roots and permission to reach
  // loopback, so the refusal above is down to the defaults and not to a server that cannot be
  // reached.
  const Client seams = ThroughPartnerTransport(
      Client{std::make_shared<const transport::Transport>(transport::Transport::New(
                 platform.Resolver(), platform.LoopbackReachable(), platform.Roots())),
             kPartnerRequestTimeout},
      NewVododediTraffic(jumping));
  auto csrf = Get(seams, ctx::Background(), platform.DashboardURL() + "/api/auth/csrf");
  ASSERT_TRUE(csrf) << csrf.error().Message();
  EXPECT_EQ(csrf->status, 200);
  EXPECT_NE(httpx::ReadAll(*csrf->body).value_or("").find("csrfToken"), std::string::npos);
  // A redirect is the answer.
  platform.Script("GET", "/", shoptest::RedirectTo("/login"));
  auto moved = Get(seams, ctx::Background(), platform.DashboardURL() + "/");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
}

// Each refused host breaks one rule of PartnerAPIBase, so a dropped check shows up under the name
// of its case. The accepted ones show that a port is kept while blanks and the trailing slash go.
TEST(PartnerAPIBaseTest, TakesOnlyABareHTTPSOrigin) {
  struct Case {
    std::string name;
    std::string host;
    std::string want;  // "" means refused
  };
  const std::vector<Case> cases = {
      {"bare origin", "https://dash.example", "https://dash.example/api/v1"},
      {"trailing slash and blanks", "  https://dash.example:8443/ \t",
       "https://dash.example:8443/api/v1"},
      {"plain http", "http://dash.example", ""},
      {"user information", "https://user:pw@dash.example", ""},
      {"a path", "https://dash.example/admin", ""},
      {"a lone question mark", "https://dash.example?", ""},
      {"a query", "https://dash.example/?a=1", ""},
      {"a fragment", "https://dash.example#top", ""},
      {"an empty fragment", "https://dash.example/#", ""},
      {"no scheme", "dash.example", ""},
      {"no host", "https:///", ""},
      {"blank", "  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = PartnerAPIBase(c.host);
    if (!c.want.empty()) {
      ASSERT_TRUE(base) << base.error().Message();
      EXPECT_EQ(*base, c.want);
      continue;
    }
    ASSERT_FALSE(base);
    const auto fault = apperr::From(base.error());
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code().String(), "validation.failed");
    ASSERT_TRUE(fault->params().has_value());
    const apperr::ParamValue* fields = fault->params()->Find("fields");
    ASSERT_NE(fields, nullptr);
    // Exactly one field is expected, so a host that breaks several rules would still be reported
    // once.
    EXPECT_EQ(std::get<apperr::Fields>(*fields),
              (apperr::Fields{{*apperr::FieldByName("partner.interim.host"), "validation.malformed",
                               std::nullopt}}));
  }
}

}  // namespace
}  // namespace kalvento::partner
