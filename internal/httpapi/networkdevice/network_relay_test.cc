// The relay routes over a test binding of the device broker: which requests
// the relay takes, the canonical poll body, the claimed frame's bytes and
// write deadline, and the acknowledgement without a session.

#include "internal/httpapi/networkdevice/network_relay.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/network/network_test_support.h"
#include "internal/services/network/networkhardware/broker.h"
#include "internal/services/network/networkhardware/codec.h"
#include "internal/services/network/networkhardware/networkhardware_test_support.h"
#include "internal/services/network/networkhardware/networkhardwaretest/queue.h"

namespace kalvento::httpapi::networkdevice {
namespace {

namespace nh = networkhardware;
using fixtures::FaultOf;
using namespace std::chrono_literals;

// Records the deadlines a route sets on its connection.
class RelayDeadlines final : public httpx::ResponseRecorder, public httpx::DeadlineSetter {
 public:
  // Each call overwrites the field, so a test reads the deadline that was set last.
  errs::Result<void> SetWriteDeadline(std::chrono::steady_clock::time_point t) override {
    write = t;
    return {};
  }
  errs::Result<void> SetReadDeadline(std::chrono::steady_clock::time_point t) override {
    read = t;
    return {};
  }
  // Starts from the recorder's own capabilities and points only the deadline setter at this
  // object. Without that pointer a route that looks for a setter in the capabilities would not
  // find this one, and both fields would stay empty.
  httpx::WriterCapabilities Capabilities() override {
    httpx::WriterCapabilities caps = ResponseRecorder::Capabilities();
    caps.deadlines = this;
    return caps;
  }
  // Empty until a route sets a deadline, so a test must check for a value before it dereferences
  // the field.
  std::optional<std::chrono::steady_clock::time_point> write;
  std::optional<std::chrono::steady_clock::time_point> read;
};

// One broker runs through the whole fixture: queue_ puts commands into it and bound_ lets the
// relay take them out. The broker and the relay share clock_, so a command's remaining time is
// exact. The members are built in the order they are declared, so clock_ has to stand before
// broker_, and broker_ and binding_ before bound_.
class NetworkRelayTest : public ::testing::Test {
 protected:
  NetworkRelayTest() {
    handler_ = WithNetworkHardware(reached_.handler(), bound_,
                                   std::make_shared<const Options>(f_.options), clock_.Func());
  }

  // Queues a command whose notice expires `left` from now.
  void Enqueue(nh::Command command, std::chrono::seconds left) {
    // The expiry is counted from the manual clock, not from the system's: with 15 seconds left it
    // lies exactly 15 seconds ahead until a test moves the clock.
    command.notice.expires_at = clock_.Func()() + left;
    ASSERT_TRUE(queue_.Enqueue(binding_, "staff-1", command, command.notice.expires_at,
                               command.notice.expires_at - 1s));
  }

  // Only the cookie depends on signed_in; the content type is sent either way, so an anonymous
  // request differs from a signed-in one in nothing but its session.
  httpx::Request Request(std::string method, std::string_view target, std::string body,
                         bool signed_in = true) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    if (signed_in) headers.emplace_back("Cookie", "kalvento_session=" + f_.Token());
    return fixtures::MakeRequest(std::move(method), target, std::move(headers), std::move(body));
  }
  fixtures::Served Serve(httpx::Request r) {
    return fixtures::ServeHandler(handler_, std::move(r));
  }

  fixtures::Fixture f_;
  fixtures::ManualClock clock_;
  nh::Broker broker_{
      clock_.Func(),
      nh::Limits{.document_bytes = 1 << 20, .claim_bytes = 1 << 22, .print_reservation = 1 << 22},
      20ms};
  nh::networkhardwaretest::Queue queue_{&broker_};
  nh::Binding binding_{tenant::Demo(), "tresen-2", "inst-1", nh::relaytest::kGeneration};
  // The lookup answers staff-1 whatever text it is given, the same name Enqueue queues its
  // commands for.
  std::shared_ptr<nh::Bound> bound_ =
      std::make_shared<nh::Bound>(&broker_, binding_, [](const ctx::Context&, std::string_view) {
        return std::pair<std::string, bool>{"staff-1", true};
      });
  fixtures::Reached reached_;
  httpx::Handler handler_;
};

// The prefix is compared as plain text, not by path segment: "hardwarex" lies outside "hardware/"
// and still goes to the relay, which knows no such route. "hardwar", one letter short, goes to the
// device's handler.
TEST_F(NetworkRelayTest, TakesEveryPathBeginningWithItsPrefix) {
  EXPECT_EQ(FaultOf(Serve(Request("POST", "/api/v1/network/hardwarex", "{}")).status,
                    Serve(Request("POST", "/api/v1/network/hardwarex", "{}")).body),
            "404 resource.not_found");
  EXPECT_EQ(Serve(Request("POST", "/api/v1/network/hardware/poll", "{}")).status, 204);
  // Has to be checked before the last request, which does reach the device's handler and would
  // raise the count.
  EXPECT_EQ(*reached_.calls, 0);
  EXPECT_EQ(Serve(Request("POST", "/api/v1/network/hardwar", "{}")).status, 299);
}

TEST_F(NetworkRelayTest, PollsWithTheCanonicalEmptyObjectOnly) {
  // The space makes no difference to JSON, but the relay takes only the exact two characters.
  const fixtures::Served spaced = Serve(Request("POST", "/api/v1/network/hardware/poll", "{ }"));
  EXPECT_EQ(FaultOf(spaced.status, spaced.body), "400 request.malformed_json");
  EXPECT_EQ(Serve(Request("POST", "/api/v1/network/hardware/poll", "{}")).status, 204);

  Enqueue(nh::relaytest::ScaleCommand("tare"), 60s);
  const fixtures::Served notice = Serve(Request("POST", "/api/v1/network/hardware/poll", "{}"));
  EXPECT_EQ(notice.status, 200);
  EXPECT_EQ(notice.header.Get("Cache-Control"), "no-store");
  EXPECT_THAT(notice.body, ::testing::HasSubstr(R"("kind":"scale.tare")"));

  // The same body that has just fetched the notice is refused once the cookie is missing.
  const fixtures::Served anonymous =
      Serve(Request("POST", "/api/v1/network/hardware/poll", "{}", /*signed_in=*/false));
  EXPECT_EQ(FaultOf(anonymous.status, anonymous.body), "401 auth.required");
}

// The command has 15 seconds left, so the margin decides: 15 less 10 gives 5 seconds, while the
// frame's own limit would give 20. The handler is called directly, because the deadlines are seen
// only through this test's own writer.
TEST_F(NetworkRelayTest, WritesTheClaimedFrameWithinItsDeadline) {
  Enqueue(nh::relaytest::PrintCommand("%PDF-1.7 label"), 15s);
  const std::string id = nh::relaytest::CommandID(1);
  RelayDeadlines rec;
  httpx::Request r = Request("POST", "/api/v1/network/hardware/claim", R"({"id":")" + id + R"("})");
  // Write deadlines are on the steady clock, which the manual clock does not control. Taking the
  // time on both sides of the call brackets the expected value without assuming how long the call
  // takes.
  const auto before = std::chrono::steady_clock::now();
  handler_(rec, r);
  const auto after = std::chrono::steady_clock::now();
  ASSERT_EQ(rec.code(), 200) << rec.body();
  EXPECT_EQ(rec.result_header().Get("Content-Type"), kRelayFrameType);
  // Ten seconds before the command's expiry comes before twenty from now.
  ASSERT_TRUE(rec.write);
  EXPECT_GE(*rec.write, before + 5s);
  EXPECT_LE(*rec.write, after + 5s);
  ASSERT_TRUE(rec.read);
  // The read side gets the whole call limit of 40 seconds and is not shortened by the command's
  // expiry.
  EXPECT_GE(*rec.read, before + 40s);

  nh::TextReader frame(rec.body());
  errs::Result<nh::Command> read = nh::ReadFrame(ctx::Background(), frame, broker_.limits());
  ASSERT_TRUE(read) << read.error().Message();
  ASSERT_TRUE(read->job);
  EXPECT_EQ(read->job->document.bytes, "%PDF-1.7 label");
  // Exactly 15 seconds, because the manual clock has not moved between queueing and claiming.
  EXPECT_EQ(read->remaining_millis, 15'000);
  EXPECT_EQ(queue_.State(id), "claimed");
}

TEST_F(NetworkRelayTest, AcknowledgesWithoutASessionButNeverWithAQuery) {
  Enqueue(nh::relaytest::ScaleCommand("tare"), 60s);
  const std::string id = nh::relaytest::CommandID(1);
  ASSERT_EQ(
      Serve(Request("POST", "/api/v1/network/hardware/claim", R"({"id":")" + id + R"("})")).status,
      200);
  const std::string result = R"({"code":"scale.busy"})";
  const std::string ack = "/api/v1/network/hardware/ack/" + id;
  // The refused attempt leaves the command claimed, so the same acknowledgement can still complete
  // it below.
  const fixtures::Served queried = Serve(Request("POST", ack + "?x=1", result, false));
  EXPECT_EQ(FaultOf(queried.status, queried.body), "403 authz.forbidden");
  EXPECT_EQ(queue_.State(id), "claimed") << "the broker was not asked";

  const fixtures::Served acked = Serve(Request("POST", ack, result, /*signed_in=*/false));
  EXPECT_EQ(acked.status, 204) << acked.body;
  EXPECT_EQ(queue_.State(id), "completed");
  ASSERT_TRUE(queue_.StoredResult(id));
  EXPECT_EQ(queue_.StoredResult(id)->code, "scale.busy");
}

TEST_F(NetworkRelayTest, AnswersAPanicOnceWithTheChainsHeaders) {
  // The lookup is given to a binding when it is built, so the failing one needs a binding and a
  // relay of its own; the fixture's broker and options are used again.
  auto throwing = std::make_shared<nh::Bound>(
      &broker_, binding_,
      [](const ctx::Context&, std::string_view) -> std::pair<std::string, bool> {
        throw errs::Panic("relay test: the owner lookup failed");
      });
  const httpx::Handler relay = WithNetworkHardware(
      reached_.handler(), throwing, std::make_shared<const Options>(f_.options), clock_.Func());
  const fixtures::Served s =
      fixtures::ServeHandler(relay, Request("POST", "/api/v1/network/hardware/poll", "{}"));
  EXPECT_EQ(FaultOf(s.status, s.body), "500 internal.error");
  EXPECT_FALSE(s.header.Get("X-Request-Id").empty());
  EXPECT_EQ(s.header.Get("X-Frame-Options"), "DENY");
  // The request leaves one log line even though its handler threw.
  EXPECT_EQ(f_.RequestLines().size(), 1u);
}

}  // namespace
}  // namespace kalvento::httpapi::networkdevice
