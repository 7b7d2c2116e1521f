#include "internal/services/scalecontrol/scalecontrol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/scalecontrol/query.h"

namespace kalvento::scalecontrol {
namespace scalecontrol_test {

namespace weighing = domain::weighing;

TEST(ScaleControlTest, RequestRule) {
  struct Case {
    Request request;
    bool valid;
  };
  // The weight waits lie on both sides of each bound: 0 and 15000 pass, -1 and 15001 do not.
  // "Tare" is refused because actions are compared by exact spelling.
  const Case cases[] = {
      {{"weight", 15'000}, true}, {{"weight", 0}, true}, {{"weight", 15'001}, false},
      {{"weight", -1}, false},    {{"status", 0}, true}, {{"status", 1}, false},
      {{"tare", 0}, true},        {{"zero", 0}, true},   {{"zero", -1}, false},
      {{"Tare", 0}, false},       {{"ports", 0}, false}, {{"", 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.action + " " + std::to_string(c.request.wait_millis));
    EXPECT_EQ(c.request.Valid(), c.valid);
  }
}

// A state that meets all the rules for a reading, with room to spare. It is ready, so edits that
// take away the reading or the stability run into the rule for ready states.
weighing::State Settled() {
  weighing::State s;
  s.ready = true;
  s.has_reading = true;
  s.mass = weighing::Mass(2'500);
  s.stability = weighing::Stability::kStable;
  s.spread = weighing::Mass(40);
  s.held = std::chrono::seconds(3);
  s.polls = 9;
  return s;
}

// One table for the two rules a receiving side applies to what a
// workstation reports: a balance's answer and a weighing it took.
TEST(ScaleControlTest, SnapshotAndCaptureRules) {
  using Edit = std::function<void(weighing::State&)>;
  // Applies the edit to a fresh settled snapshot, so no case sees the changes of another.
  auto weight = [](const Edit& edit) {
    Snapshot s{.connected = true, .commands = {"tare", "zero"}, .reading = Settled()};
    edit(*s.reading);
    return s;
  };
  // Takes the stability as a plain number so that a case can pass one without an enumerator. Of
  // the refused ones, 3 fails the capture's own bound, while 1 is within it and fails the
  // measurement's check.
  auto capture = [](std::string id, std::int64_t mg, int stability) {
    return Capture{std::move(id), weighing::Mass(mg), static_cast<weighing::Stability>(stability)};
  };
  const std::string id(32, 'a');
  const std::string hex_id = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    // Kept as a call and not as a finished result, so that the check runs inside the loop under
    // the name of its case.
    std::function<bool()> valid;
    bool want;
  };
  const Case cases[] = {
      // Snapshots: actions and commands.
      {"status without reading", [] { return Snapshot{}.Valid("status"); }, true},
      {"unknown action", [] { return Snapshot{}.Valid("Status"); }, false},
      {"tare with a reading", [] { return Snapshot{.reading = weighing::State{}}.Valid("tare"); },
       false},
      {"commands tare and zero",
       [] {
         return Snapshot{.commands = {"tare", "zero"}}.Valid("zero");
       },
       true},
      {"command twice",
       [] {
         // Two commands are within the allowed size, so it is the repetition that is refused.
         return Snapshot{.commands = {"tare", "tare"}}.Valid("zero");
       },
       false},
      {"three commands",
       [] {
         // Refused by the count alone, before any name is looked at.
         return Snapshot{.commands = {"zero", "tare", "zero"}}.Valid("zero");
       },
       false},
      {"query as command", [] { return Snapshot{.commands = {"status"}}.Valid("status"); }, false},
      // Snapshots: fault codes.
      {"registered code answers every action",
       [] {
         // A snapshot with a code needs no reading, not even for a weight, so the same one answers
         // all four actions.
         const Snapshot s{.code = "scale.agent_not_configured"};
         return s.Valid("tare") && s.Valid("zero") && s.Valid("status") && s.Valid("weight");
       },
       true},
      {"unregistered code", [] { return Snapshot{.code = "scale.no_such_code"}.Valid("tare"); },
       false},
      {"code with a reading",
       [] {
         // The reading is valid in itself; having it next to a code is what is refused.
         return Snapshot{.code = "scale.agent_not_configured", .reading = Settled()}.Valid(
             "weight");
       },
       false},
      // Snapshots: weight readings.
      {"weight without reading", [] { return Snapshot{}.Valid("weight"); }, false},
      {"settled reading", [&] { return weight([](auto&) {}).Valid("weight"); }, true},
      {"ready but unstable",
       [&] {
         // Ready and unstable contradict each other, although both values are within their bounds.
         return weight([](auto& r) { r.stability = weighing::Stability::kUnstable; })
             .Valid("weight");
       },
       false},
      {"ready without reading",
       [&] { return weight([](auto& r) { r.has_reading = false; }).Valid("weight"); }, false},
      {"ready with unknown stability",
       [&] {
         // Unknown stability does not stand in the way of being ready; only unstable does.
         return weight([](auto& r) { r.stability = weighing::Stability::kUnknown; })
             .Valid("weight");
       },
       true},
      {"not ready, unstable, no reading",
       [&] {
         // The reading and stability that a ready state must show are not asked of one that is
         // still settling, so bounds alone decide here.
         return weight([](auto& r) {
                  r.ready = false;
                  r.has_reading = false;
                  r.stability = weighing::Stability::kUnstable;
                  r.advice = weighing::Advice::kSettling;
                })
             .Valid("weight");
       },
       true},
      {"ten kilograms",
       [&] { return weight([](auto& r) { r.mass = weighing::Mass(10'000'000); }).Valid("weight"); },
       true},
      {"above ten kilograms",
       [&] { return weight([](auto& r) { r.mass = weighing::Mass(10'000'001); }).Valid("weight"); },
       false},
      {"negative mass",
       [&] { return weight([](auto& r) { r.mass = weighing::Mass(-1); }).Valid("weight"); }, false},
      {"negative spread",
       [&] { return weight([](auto& r) { r.spread = weighing::Mass(-1); }).Valid("weight"); },
       false},
      {"50 polls", [&] { return weight([](auto& r) { r.polls = 50; }).Valid("weight"); }, true},
      {"51 polls", [&] { return weight([](auto& r) { r.polls = 51; }).Valid("weight"); }, false},
      {"held 30 s",
       [&] { return weight([](auto& r) { r.held = std::chrono::seconds(30); }).Valid("weight"); },
       true},
      {"held 30.000000001 s",
       [&] {
         // One nanosecond over the limit. The hold is compared at full precision, so rounding to
         // milliseconds or seconds would let this pass.
         return weight([](auto& r) { r.held = std::chrono::nanoseconds(30'000'000'001); })
             .Valid("weight");
       },
       false},
      {"negative hold",
       [&] {
         return weight([](auto& r) { r.held = std::chrono::nanoseconds(-1); }).Valid("weight");
       },
       false},
      {"advice 8",
       [&] {
         // One above the highest advice accepted, made by a cast because no bound stops the enum
         // from holding it.
         return weight([](auto& r) { r.advice = static_cast<weighing::Advice>(8); })
             .Valid("weight");
       },
       false},
      {"stability 3",
       [&] {
         // With ready switched off, the rule for ready states cannot be the reason, which leaves
         // the bound on stability.
         return weight([](auto& r) {
                  r.ready = false;
                  r.stability = static_cast<weighing::Stability>(3);
                })
             .Valid("weight");
       },
       false},
      // Captures.
      {"capture stable", [&] { return capture(hex_id, 1'000, 2).Valid(); }, true},
      {"capture unknown stability", [&] { return capture(id, 0, 0).Valid(); }, true},
      {"capture ten kilograms", [&] { return capture(id, 10'000'000, 2).Valid(); }, true},
      {"capture upper-case id",
       [&] { return capture("0123456789ABCDEF0123456789ABCDEF", 1'000, 2).Valid(); }, false},
      {"capture 31-character id", [&] { return capture(id.substr(1), 1'000, 2).Valid(); }, false},
      {"capture unstable", [&] { return capture(id, 1'000, 1).Valid(); }, false},
      {"capture stability 3", [&] { return capture(id, 1'000, 3).Valid(); }, false},
      {"capture above ten kilograms", [&] { return capture(id, 10'000'001, 2).Valid(); }, false},
      {"capture negative mass", [&] { return capture(id, -1, 2).Valid(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.valid(), c.want);
  }
}

TEST(ScaleControlTest, JsonForms) {
  // A default state is still a reading that is present. It is therefore written with all its zero
  // fields, whereas a missing one leaves the whole field out, as in the next check.
  Snapshot weight{.connected = true, .commands = {"tare"}, .reading = weighing::State{}};
  auto encoded = jsonx::Encode(weight);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(*encoded,
            R"({"connected":true,"simulated":false,"commands":["tare"],"reading":{"Advice":0,)"
            R"("Ready":false,"HasReading":false,"Mass":0,"BelowTareBy":0,"Stability":0,)"
            R"("Stable":false,"Spread":0,"Held":0,"Polls":0,"TimedOut":false}})");
  // The empty command list stays visible as [], and there is no reading field.
  EXPECT_EQ(jsonx::Encode(Snapshot{.code = "scale.agent_not_configured"}).value(),
            R"({"connected":false,"simulated":false,"commands":[],)"
            R"("code":"scale.agent_not_configured"})");
  EXPECT_EQ(jsonx::Encode(Request{"weight", 500}).value(),
            R"({"action":"weight","waitMillis":500})");
  // A stable capture is used because its stability must appear as the number 2 and not as a name.
  const Capture c{std::string(32, 'f'), weighing::Mass(1'234), weighing::Stability::kStable};
  EXPECT_EQ(jsonx::Encode(c).value(), R"({"id":"ffffffffffffffffffffffffffffffff","mass":1234,)"
                                      R"("stability":2})");
  Capture back;
  // What was written must read back to an equal record, mass and stability included, or the two
  // sides would disagree about one weighing.
  ASSERT_TRUE(jsonx::Decode(jsonx::Encode(c).value(), back).has_value());
  EXPECT_EQ(back, c);
  EXPECT_EQ(back.Measurement(), weighing::Measurement::Scale(c.mass, c.stability));
}

// A balance that never answers: each operation fails, as the context it
// was asked under when that has ended.
class SilentBench final : public ScaleBench {
 public:
  // No reading was ever seen, so the balance does not count as connected.
  std::pair<clock::Instant, bool> LastReading() const override { return {clock::Instant{}, false}; }
  weighing::SettleResult Settle(const ctx::Context& c, std::chrono::nanoseconds) override {
    return {.error = Failure(c)};
  }
  errs::Result<void> Tare(const ctx::Context& c) override { return errs::Fail(Failure(c)); }
  errs::Result<void> Zero(const ctx::Context& c) override { return errs::Fail(Failure(c)); }
  std::vector<std::string> ScaleCommands() const override { return {}; }
  std::optional<clock::Instant> TaredAt() const override { return std::nullopt; }

 private:
  static errs::Error Failure(const ctx::Context& c) {
    // The context's own error comes first. That is how an operation looks when the user has gone,
    // and QueryBalance tells the cases apart by the same context.
    if (errs::Error ended = c.Err()) return ended;
    return errs::New("balance: no answer");
  }
};

TEST(ScaleControlTest, AUserWhoLeftTheBenchIsNoBalanceFailure) {
  auto bench = std::make_shared<SilentBench>();
  BalanceQuery query;
  query.bench = [bench] { return std::shared_ptr<ScaleBench>(bench); };
  // Set up before the first query, so that a warning from any of them would be caught.
  logx::ScopedDefaultCapture logs;
  auto [left, leave] = ctx::WithCancel(ctx::Background());
  // The context has ended before the bench is asked, so both operations below fail with the
  // context's error.
  leave();
  for (const char* action : {"weight", "tare"}) {
    SCOPED_TRACE(action);
    // The query itself succeeds even so; the failure at the bench goes into the snapshot's code.
    ASSERT_TRUE(QueryBalance(left, query, action, 0).has_value());
  }
  // The message after the check is only evaluated when the check fails, so front() is not called
  // on an empty list.
  EXPECT_TRUE(logs.Lines().empty()) << logs.Lines().front();
  // The counter-check: the same bench under a live context is a real failure of the balance and
  // must be logged.
  ASSERT_TRUE(QueryBalance(ctx::Background(), query, "weight", 0).has_value());
  // Exactly one line in total also confirms that the two earlier queries added none. The test
  // stops here otherwise, as the next check reads the first line.
  ASSERT_EQ(logs.Lines().size(), 1u);
  EXPECT_NE(logs.Lines()[0].find("the balance operation failed"), std::string::npos)
      << logs.Lines()[0];
}

// A bench that answers every settle empty, lists its commands and tells
// when its tare was taken, all as the one port it is.
class ListingBench final : public ScaleBench {
 public:
  std::pair<clock::Instant, bool> LastReading() const override { return {clock::Instant{}, false}; }
  weighing::SettleResult Settle(const ctx::Context&, std::chrono::nanoseconds) override {
    return {};
  }
  errs::Result<void> Tare(const ctx::Context&) override { return {}; }
  errs::Result<void> Zero(const ctx::Context&) override { return {}; }
  // "print" is there to be filtered out, and "zero" comes before "tare" to show that the bench's
  // order is kept.
  std::vector<std::string> ScaleCommands() const override { return {"print", "zero", "tare"}; }
  std::optional<clock::Instant> TaredAt() const override { return tared; }
  // An hour away from the default instant, so a snapshot holding a default value could not pass
  // for the bench's answer.
  clock::Instant tared = clock::Instant{} + std::chrono::hours(1);
};

TEST(ScaleControlTest, TheStatusNamesTheBenchsTareAndZeroAndWhenItWasTared) {
  auto bench = std::make_shared<ListingBench>();
  BalanceQuery query;
  query.bench = [bench] { return std::shared_ptr<ScaleBench>(bench); };
  // A status starts no operation on the bench; it only collects what the bench lists and
  // remembers.
  const errs::Result<ScaleSnapshot> status = QueryBalance(ctx::Background(), query, "status", 0);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(status->commands, (std::vector<std::string>{"zero", "tare"}));
  // Fails as well if the snapshot carries no tare time at all, since an empty optional equals no
  // instant.
  EXPECT_EQ(status->tared_at, bench->tared);
}

}  // namespace scalecontrol_test
}  // namespace kalvento::scalecontrol
