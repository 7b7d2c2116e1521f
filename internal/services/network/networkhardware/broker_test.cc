/*
 * Drives a Broker from both ends: commands are queued and inspected through the test Queue, while
 * a Bound plays the workstation that polls, claims, releases and acknowledges. Relay ties the two
 * to one settable clock, so deadlines pass when a test moves the clock and not by waiting. Poll
 * waits and context timeouts still run on real time. A typical test queues a command, claims it,
 * reads and takes its acknowledgement, then checks the state, the stored result or the reservation
 * counts through the queue.
 */
#include "internal/services/network/networkhardware/broker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/services/network/networkhardware/codec.h"
#include "internal/services/network/networkhardware/networkhardware_test_support.h"
#include "internal/services/network/networkhardware/networkhardwaretest/queue.h"

namespace kalvento::networkhardware {
namespace broker_test {

using networkhardwaretest::Counts;
using networkhardwaretest::Queue;
using relaytest::CommandID;
using relaytest::PrintCommand;
using relaytest::RecordingWriter;
using relaytest::ScaleCommand;

// A fixed start makes the deadlines exact: a command queued through Relay::Enqueue at kStart can
// be claimed for 30 seconds and lives for 60.
const clock::Instant kStart = clock::Instant(std::chrono::seconds(1'800'000'000));

// One broker with a settable clock, one workstation and its owner.
class Relay {
 public:
  // The broker's clock captures this, and queue_ points at broker_, so a Relay has to stay where
  // it was built. Polls wait 5 seconds here instead of the default 20.
  Relay()
      : broker_(
            [this] { return clock::Instant(std::chrono::nanoseconds(now_.load())); },
            Limits{.document_bytes = 1 << 20, .claim_bytes = 1 << 22, .print_reservation = 1 << 22},
            std::chrono::seconds(5)),
        queue_(&broker_) {}

  // Differs from the other stations in the device alone. That is enough for another identity,
  // because bindings are equal when all four members are.
  Binding Station(std::string device = "device-1") {
    return Binding{tenant::ParseScope("demo").value(), std::move(device), "instance-1",
                   "generation-1"};
  }
  // The closure holds its own copy of owner, so the Bound does not depend on the argument's
  // lifetime. An empty owner stands for a request without an owner identity.
  Bound Bind(Binding binding, std::string owner = "staff-1") {
    return Bound(&broker_, std::move(binding), [owner](const ctx::Context&, std::string_view) {
      return std::pair{owner, !owner.empty()};
    });
  }
  // Queues a command for the station with a minute to live.
  void Enqueue(Command command, std::string owner = "staff-1", Binding binding = {}) {
    // A binding without a device id is taken to mean the default station.
    if (binding.device_id.empty()) binding = Station();
    // A failed assertion here leaves Enqueue but not the test that called it; the test runs on
    // without the command.
    ASSERT_TRUE(queue_
                    .Enqueue(binding, std::move(owner), std::move(command),
                             Now() + std::chrono::minutes(1), Now() + std::chrono::seconds(30))
                    .has_value());
  }
  clock::Instant Now() const { return clock::Instant(std::chrono::nanoseconds(now_.load())); }
  void Set(clock::Instant t) { now_ = t.time_since_epoch().count(); }

  Queue& queue() { return queue_; }

 private:
  // Nanoseconds since the epoch. Atomic because a poll on another thread may read the clock while
  // the test uses it.
  std::atomic<std::int64_t> now_{kStart.time_since_epoch().count()};
  Broker broker_;
  Queue queue_;
};

void ExpectDenied(const errs::Error& err) {
  EXPECT_TRUE(errs::Is(err, kErrDenied)) << err.Message();
}

TEST(BoundTest, ClaimGivesTheTimeLeftAndItsOwnDocument) {
  Relay relay;
  relay.Enqueue(PrintCommand("document"));
  Bound bound = relay.Bind(relay.Station());
  // 20 seconds of the command's 60 are used, so 40 seconds, or 40,000 ms, are left. The 30 second
  // claim deadline has not passed yet.
  relay.Set(kStart + std::chrono::seconds(20));
  auto before = bound.Claim(ctx::Background(), CommandID(1));
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->remaining_millis, 40'000);
  EXPECT_EQ(before->job->document.bytes, "document");
  before->job->document.bytes.assign(8, '\0');
  EXPECT_EQ(relay.queue().State(CommandID(1)), "claimed");

  // Claimed once, never again.
  ExpectDenied(bound.Claim(ctx::Background(), CommandID(1)).error());

  Relay late;
  late.Enqueue(PrintCommand("document"));
  Bound b = late.Bind(late.Station());
  // 59.9985 seconds after the start: 1.5 ms of the command's own time is left, but claiming ended
  // at 30 seconds. The refusal therefore comes from the claim deadline.
  late.Set(kStart + std::chrono::minutes(1) - std::chrono::microseconds(1'500));
  // Past the claim deadline, before the command's own.
  ExpectDenied(b.Claim(ctx::Background(), CommandID(1)).error());
}

TEST(BoundTest, RemainingMillisRoundsTowardZero) {
  Relay relay;
  Binding station = relay.Station();
  ASSERT_TRUE(relay.queue()
                  .Enqueue(station, "staff-1", PrintCommand("d"),
                           kStart + std::chrono::microseconds(1'500),
                           kStart + std::chrono::microseconds(1'500))
                  .has_value());
  // The clock still stands at kStart, so 1,500 microseconds are left. That is 1 ms when cut off;
  // rounding up or to the nearest would tell the workstation 2 ms, more than there is.
  auto claimed = relay.Bind(station).Claim(ctx::Background(), CommandID(1));
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ(claimed->remaining_millis, 1);
}

// Every case tries the same queued command with one thing wrong. An ended context is denied like
// the rest here, whereas Ack answers the context's own error.
TEST(BoundTest, ClaimRefusals) {
  Relay relay;
  relay.Enqueue(PrintCommand("d"));
  struct Case {
    const char* name;
    Bound bound;
    std::string id;
    bool cancelled;
  };
  Case cases[] = {
      {"unknown id", relay.Bind(relay.Station()), CommandID(2), false},
      {"other workstation", relay.Bind(relay.Station("device-2")), CommandID(1), false},
      {"other owner", relay.Bind(relay.Station(), "staff-2"), CommandID(1), false},
      {"no owner", relay.Bind(relay.Station(), ""), CommandID(1), false},
      {"ended context", relay.Bind(relay.Station()), CommandID(1), true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [cx, cancel] = ctx::WithCancel(ctx::Background());
    if (c.cancelled) cancel();
    ExpectDenied(c.bound.Claim(cx, c.id).error());
  }
  // No refused claim may use the command up. It also shows that no case was refused merely because
  // an earlier one had claimed the command.
  EXPECT_EQ(relay.queue().State(CommandID(1)), "queued");
}

TEST(BoundTest, RepeatedAcknowledgements) {
  Relay relay;
  relay.Enqueue(ScaleCommand("status"));
  Bound bound = relay.Bind(relay.Station());
  const std::string id = CommandID(1);
  ExpectDenied(bound.BeginAck(ctx::Background(), id).error());  // still queued
  ExpectDenied(
      bound.Ack(ctx::Background(), id, Result{.code = "scale.agent_not_configured"}).error());
  ASSERT_TRUE(bound.Claim(ctx::Background(), id).has_value());
  bound.ReleaseClaim(id);

  const Result first{.scale = scalecontrol::Snapshot{.connected = true}};
  const Result other{.scale = scalecontrol::Snapshot{.connected = false}};
  // The command is claimed by now, so this refusal is about the result itself: a snapshot that
  // carries just a reading does not suit a status command. The command stays open for a proper
  // answer.
  ExpectDenied(
      bound
          .Ack(ctx::Background(), id,
               Result{.scale = scalecontrol::Snapshot{.reading = domain::weighing::State{}}})
          .error());
  auto read = bound.BeginAck(ctx::Background(), id);
  ASSERT_TRUE(read.has_value());
  // The body limit comes with the read, and for this status command it is 16 KiB.
  EXPECT_EQ(read->limit, 16'384u);
  ASSERT_TRUE(bound.Ack(ctx::Background(), id, first).has_value());
  read->end();
  EXPECT_EQ(relay.queue().State(id), "completed");
  EXPECT_TRUE(relay.queue().Done(id));

  // A completed command may be read again: the same result is accepted and
  // changes nothing, another one is refused.
  ASSERT_TRUE(bound.BeginAck(ctx::Background(), id).has_value());
  EXPECT_TRUE(bound.Ack(ctx::Background(), id, first).has_value());
  ExpectDenied(bound.Ack(ctx::Background(), id, other).error());
  EXPECT_EQ(relay.queue().StoredResult(id), first);

  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  // The same result was accepted just above as a repeat, so the error can only come from the ended
  // context, which is reported as itself and not as a denial.
  auto r = bound.Ack(ended, id, first);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), ctx::kCanceled));

  // After the deadline nothing is taken.
  relay.Set(kStart + std::chrono::minutes(1));
  // The clock stands exactly on the deadline, 60 seconds after the start, so the deadline itself
  // already counts as past, even for a repeat.
  ExpectDenied(bound.Ack(ctx::Background(), id, first).error());
}

// An answer that arrives after the command was marked unknown is still accepted once, but it ends
// as "finished" rather than "completed". A repeat is recognised without a stored result.
TEST(BoundTest, UnknownCommandsKeepOnlyTheDigest) {
  Relay relay;
  relay.Enqueue(ScaleCommand("zero"));
  Bound bound = relay.Bind(relay.Station());
  const std::string id = CommandID(1);
  ASSERT_TRUE(bound.Claim(ctx::Background(), id).has_value());
  relay.queue().MarkUnknown(id);
  const Result answer{.code = "scale.agent_not_configured"};
  // Accepted without a BeginAck before it: Ack depends on the command's state, not on a read in
  // progress.
  ASSERT_TRUE(bound.Ack(ctx::Background(), id, answer).has_value());
  EXPECT_EQ(relay.queue().State(id), "finished");
  EXPECT_FALSE(relay.queue().StoredResult(id).has_value());
  // The done signal stays unfired, so the late answer does not wake whoever waits for this
  // command's result.
  EXPECT_FALSE(relay.queue().Done(id));
  EXPECT_TRUE(bound.Ack(ctx::Background(), id, answer).has_value());
  ExpectDenied(bound.Ack(ctx::Background(), id, Result{.code = "internal.unavailable"}).error());
}

TEST(BoundTest, CommissionResultsMustAnswerTheCommandsRequest) {
  Relay relay;
  Command sniff{.notice = relaytest::NoticeOf(kKindScaleSniff)};
  sniff.commission = scalecommission::Request{"sniff", "/dev/ttyUSB0"};
  relay.Enqueue(sniff);
  Bound bound = relay.Bind(relay.Station());
  const std::string id = CommandID(1);
  ASSERT_TRUE(bound.Claim(ctx::Background(), id).has_value());
  scalecommission::Report report{.port = "/dev/ttyUSB1", .outcome = "silent"};
  // Puts the port into both the request and the report, so the answer agrees with itself whichever
  // port it names.
  auto answer = [&report](std::string port) {
    report.port = port;
    return Result{.commission =
                      scalecommission::Result{.request = {"sniff", port}, .report = report}};
  };
  // The answer for the wrong port is valid on its own. The denial that follows therefore comes
  // from comparing its request with the one in the command.
  ASSERT_TRUE(ValidResult(kKindScaleSniff, answer("/dev/ttyUSB1")));
  ExpectDenied(bound.Ack(ctx::Background(), id, answer("/dev/ttyUSB1")).error());
  EXPECT_TRUE(bound.Ack(ctx::Background(), id, answer("/dev/ttyUSB0")).has_value());

  // A completed command can normally be read again, but once it is retired a new read is refused.
  relay.queue().Retire(id);
  ExpectDenied(bound.BeginAck(ctx::Background(), id).error());
}

TEST(BoundTest, SixteenAcknowledgementReadsAtMost) {
  Relay relay;
  Bound bound = relay.Bind(relay.Station());
  std::vector<AckRead> reads;
  // All 17 commands are claimed first, so that the 17th read is refused for the limit and not for
  // a command that is still queued.
  for (int n = 1; n <= 17; ++n) {
    relay.Enqueue(ScaleCommand("tare", 0, n));
    ASSERT_TRUE(bound.Claim(ctx::Background(), CommandID(n)).has_value());
  }
  for (int n = 1; n <= 16; ++n) {
    auto read = bound.BeginAck(ctx::Background(), CommandID(n));
    ASSERT_TRUE(read.has_value()) << n;
    reads.push_back(*read);
  }
  // A second read of one command, and a 17th read in the broker.
  ExpectDenied(bound.BeginAck(ctx::Background(), CommandID(1)).error());
  ExpectDenied(bound.BeginAck(ctx::Background(), CommandID(17)).error());
  EXPECT_EQ(relay.queue().Reservations().acks, 16);
  // Ending one read twice counts down once.
  reads[0].end();
  reads[0].end();
  EXPECT_EQ(relay.queue().Reservations().acks, 15);
  // The place freed by ending the first read goes to the 17th command, which brings the count back
  // to 16.
  auto seventeenth = bound.BeginAck(ctx::Background(), CommandID(17));
  ASSERT_TRUE(seventeenth.has_value());
  ExpectDenied(bound.BeginAck(ctx::Background(), CommandID(2)).error());
  ExpectDenied(bound.BeginAck(ctx::Background(), "0000000000000000000000000000000G").error());
  // The first of these reads has already ended, so 17 calls to end take the count from 16 to 0,
  // not below.
  for (AckRead& r : reads) r.end();
  seventeenth->end();
  EXPECT_EQ(relay.queue().Reservations().acks, 0);
}

// Three things hold the reservation: the command, its transfer and its acknowledgement read. They
// end here in that order, and the print stays counted until the last one is gone.
TEST(BoundTest, ReservationIsReleasedByWhicheverEndsLast) {
  Relay relay;
  relay.Enqueue(PrintCommand("doc"));
  Bound bound = relay.Bind(relay.Station());
  const std::string id = CommandID(1);
  EXPECT_EQ(relay.queue().Reservations(), (Counts{1, 1, 0, 0, 1}));
  ASSERT_TRUE(bound.Claim(ctx::Background(), id).has_value());
  auto read = bound.BeginAck(ctx::Background(), id);
  ASSERT_TRUE(read.has_value());
  relay.queue().End(id);
  // The frame and the acknowledgement are still in progress.
  EXPECT_EQ(relay.queue().Reservations().prints, 1);
  bound.ReleaseClaim(id);
  EXPECT_EQ(relay.queue().Reservations().prints, 1);
  read->end();
  EXPECT_EQ(relay.queue().Reservations(), Counts{});
  bound.ReleaseClaim(id);  // nothing left to release
  EXPECT_EQ(relay.queue().Reservations(), Counts{});
}

TEST(BoundTest, CancelledClaimStopsWithinOneChunk) {
  Relay relay;
  // 1 MiB is exactly the document limit and makes 16 chunks of 64 KiB. An uninterrupted frame
  // would take 18 writes: the length, the header and the 16 chunks.
  const std::string document(1 << 20, 'd');
  relay.Enqueue(PrintCommand(document));
  Bound bound = relay.Bind(relay.Station());
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  auto claimed = bound.Claim(c, CommandID(1));
  ASSERT_TRUE(claimed.has_value());
  RecordingWriter writer;
  writer.after_write = [cancel = cancel](std::size_t writes) {
    if (writes == 4) cancel();  // two chunks of the document are out
  };
  Limits limits{.document_bytes = 1 << 20};
  auto r = WriteFrame(c, writer, limits, *claimed);
  // The transfer has to be released even though the write failed; until then it holds the
  // command's reservation.
  bound.ReleaseClaim(CommandID(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), ctx::kCanceled));
  // The context ends during the fourth write and is checked before the fifth, so the chunk under
  // way goes out whole and nothing follows it.
  EXPECT_EQ(writer.writes.size(), 4u);
  EXPECT_EQ(writer.writes[3].size(), 65'536u);
}

TEST(BoundTest, Polls) {
  Relay relay;
  Bound bound = relay.Bind(relay.Station());
  // Nothing queued: the poll ends empty when its time is up.
  auto [short_poll, stop_short] =
      ctx::WithTimeout(ctx::Background(), std::chrono::milliseconds(50));
  // The context ends after 50 ms, well within the 5 second poll wait. Running out of time is a
  // success with an empty notice, not an error.
  auto empty = bound.Poll(short_poll);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->IsZero());

  // A command for another owner is not announced; one queued while the poll
  // waits is found as soon as it is queued.
  relay.Enqueue(ScaleCommand("status", 0, 1), "staff-2");
  errs::Result<Notice> found;
  // Declared after everything it refers to, so an early return joins the thread before those
  // objects go. The test reads found after the join.
  std::jthread poller([&] { found = bound.Poll(ctx::Background()); });
  // A second poll of the same workstation is refused at once. Until the
  // first has marked itself the second (with an ended context) ends empty.
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  bool refused = false;
  for (int i = 0; i < 2000 && !refused; ++i) {
    auto second = bound.Poll(ended);
    refused = !second.has_value() && errs::Is(second.error(), kErrUnavailable);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(refused);
  const auto queued_at = std::chrono::steady_clock::now();
  relay.Enqueue(ScaleCommand("tare", 0, 2));
  poller.join();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, CommandID(2));
  // Must stay below the 5 second poll wait; otherwise a poll that merely ran out of time could
  // pass for one that was woken.
  EXPECT_LT(std::chrono::steady_clock::now() - queued_at, std::chrono::seconds(4));

  // After the first poll ended, a new one is accepted and finds the command.
  auto again = bound.Poll(ctx::Background());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->id, CommandID(2));

  // A cancelled poll ends empty; a missing owner is refused.
  auto none = relay.Bind(relay.Station("device-2")).Poll(ended);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->IsZero());
  ExpectDenied(relay.Bind(relay.Station(), "").Poll(ctx::Background()).error());
}

}  // namespace broker_test
}  // namespace kalvento::networkhardware
