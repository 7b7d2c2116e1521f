#include "internal/domain/weighing/bench.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "internal/domain/weighing/error.h"

namespace kalvento::domain::weighing {
namespace {

using namespace std::chrono_literals;

// A balance that answers from a script: one function of the poll number
// (from 0) per read.
class ScriptedBalance final : public Balance, public CommandLister {
 public:
  explicit ScriptedBalance(std::function<errs::Result<Reading>(int)> script)
      : script_(std::move(script)) {}
  errs::Result<Reading> Read(const ctx::Context&) override { return script_(reads_++); }
  errs::Result<void> Tare(const ctx::Context&) override { return {}; }
  errs::Result<void> Zero(const ctx::Context&) override { return {}; }
  std::vector<std::string> ScaleCommands() const override { return {"tare"}; }
  int reads() const { return reads_; }

 private:
  std::function<errs::Result<Reading>(int)> script_;
  int reads_ = 0;
};

errs::Result<Reading> Grams(double g, bool simulated = false) {
  return Reading{
      .value = g, .unit = Unit::kGram, .stability = Stability::kStable, .simulated = simulated};
}

// A bench whose clock moves only when it sleeps.
struct Rig {
  explicit Rig(std::function<errs::Result<Reading>(int)> script)
      : Rig(std::make_unique<ScriptedBalance>(std::move(script))) {}
  // commands: whether the balance's own command list is named to the bench.
  explicit Rig(std::unique_ptr<ScriptedBalance> owned, bool commands = true)
      : balance(owned.get()),
        bench(
            std::move(owned), commands ? balance : nullptr, [this] { return now; },
            [this](const ctx::Context&, std::chrono::nanoseconds d) -> errs::Result<void> {
              if (fail_sleep) return errs::Fail(errs::New("context canceled"));
              now += d;
              return {};
            }) {}
  State Settle(std::chrono::nanoseconds window = 15s) {
    auto settled = bench.Settle(ctx::Background(), window);
    error = settled.error;
    return settled.state;
  }

  clock::Instant now = clock::ParseRFC3339("2025-03-07T09:00:00Z").value();
  bool fail_sleep = false;
  errs::Error error;
  ScriptedBalance* balance;  // owned by the bench
  BalanceBench bench;
};

TEST(BenchTest, ClampSettleWait) {
  EXPECT_EQ(ClampSettleWait(-1s), 0s);
  EXPECT_EQ(ClampSettleWait(0s), 0s);
  EXPECT_EQ(ClampSettleWait(1s), 3400ms);
  EXPECT_EQ(ClampSettleWait(5s), 5s);
  EXPECT_EQ(ClampSettleWait(60s), 15s);
}

TEST(BenchTest, AZeroWindowReadsOnce) {
  Rig rig([](int) { return Grams(10); });
  const State s = rig.Settle(0s);
  EXPECT_EQ(rig.balance->reads(), 1);
  EXPECT_EQ(s.polls, 1);
  EXPECT_TRUE(s.has_reading);
  EXPECT_FALSE(s.ready);
  // A fresh bench has not seen the pan empty.
  EXPECT_EQ(s.advice, Advice::kNoEmptyPanSeen);
  EXPECT_FALSE(rig.error);
}

TEST(BenchTest, SteadyLoadBecomesReadyAfterThreeSeconds) {
  Rig rig([](int) { return Grams(10); });
  const State s = rig.Settle();
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.advice, Advice::kReady);
  EXPECT_EQ(s.polls, 9);  // the first poll at least 3 s after the first reading
  EXPECT_EQ(s.held, 3200ms);
  EXPECT_EQ(s.Progress(), 1);
  EXPECT_EQ(s.Measurement(), Measurement::Scale(Mass(10'000), Stability::kStable));
  EXPECT_EQ(rig.bench.LastReading(), std::make_pair(rig.now, true));
  EXPECT_EQ(rig.bench.ScaleCommands(), std::vector<std::string>{"tare"});
}

// A balance's commands are listed only where they were named to its bench;
// a list nobody named offers no command.
TEST(BenchTest, OnlyTheCommandsNamedBesideTheBalanceAreListed) {
  Rig unnamed(std::make_unique<ScriptedBalance>([](int) { return Grams(1); }),
              /*commands=*/false);
  EXPECT_TRUE(unnamed.bench.ScaleCommands().empty());
}

TEST(BenchTest, TheWindowHoldsWithinTwoHundredMilligrams) {
  // 10.000, 10.150 and 10.200 g keep one window; 10.201 g after 10.000 g
  // starts a new one.
  Rig kept([](int poll) { return Grams(std::vector<double>{10, 10.15, 10.2}[poll % 3]); });
  State s = kept.Settle();
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.spread, Mass(200));

  Rig restarted([](int poll) { return Grams(poll % 2 == 0 ? 10 : 10.201); });
  s = restarted.Settle(5s);
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.spread, Mass(0));
  EXPECT_EQ(s.held, 0s);
  EXPECT_EQ(s.advice, Advice::kNoEmptyPanSeen);
  EXPECT_NEAR(s.Progress(), 0, 1e-9);
}

TEST(BenchTest, AnEmptyPanNeverBecomesReady) {
  Rig rig([](int) { return Grams(0.4); });
  const State s = rig.Settle();
  EXPECT_FALSE(s.ready);
  EXPECT_FALSE(s.timed_out);
  EXPECT_EQ(s.advice, Advice::kPanEmpty);
  EXPECT_EQ(s.polls, 38);  // 15 s of polls every 400 ms
}

TEST(BenchTest, PanMemoryCatchesARepeatedContainer) {
  double grams = 10.15;
  Rig rig([&](int) { return Grams(grams); });
  rig.bench.Accept(Measurement::Scale(Mass(10'000), Stability::kStable));

  State s = rig.Settle();
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.advice, Advice::kNoEmptyPanSeen);

  grams = 0.1;  // the pan is emptied
  EXPECT_EQ(rig.Settle(0s).advice, Advice::kPanEmpty);
  grams = 10.15;
  s = rig.Settle();
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.advice, Advice::kSameAsPrevious);
  grams = 10.201;
  EXPECT_EQ(rig.Settle().advice, Advice::kReady);
}

TEST(BenchTest, BelowTare) {
  double grams = -0.3;
  Rig slight([&](int) { return Grams(grams); });
  slight.bench.Accept(Measurement::Scale(Mass(10'000), Stability::kStable));
  State s = slight.Settle(0s);
  EXPECT_EQ(s.advice, Advice::kPanEmpty);
  EXPECT_EQ(s.below_tare_by, Deviation(300));
  EXPECT_FALSE(slight.error);
  // The pan counts as emptied: the same container again is only the same
  // mass, not one never taken off.
  grams = 10.1;
  EXPECT_EQ(slight.Settle().advice, Advice::kSameAsPrevious);

  Rig deep([](int) { return Grams(-0.6); });
  s = deep.Settle(0s);
  EXPECT_EQ(s.advice, Advice::kBelowTare);
  EXPECT_EQ(s.below_tare_by, Deviation(600));
  EXPECT_FALSE(s.has_reading);
  EXPECT_EQ(CodeOf(deep.error), "weighing.below_tare");
  EXPECT_TRUE(deep.bench.LastReading().second);

  Rig simulated([](int) { return Grams(-0.3, true); });
  s = simulated.Settle(0s);
  EXPECT_EQ(s.advice, Advice::kDeviceError);
  EXPECT_EQ(CodeOf(simulated.error), "weighing.below_tare");
  EXPECT_FALSE(simulated.bench.LastReading().second);
}

TEST(BenchTest, FailingBalances) {
  Rig unsettled(
      [](int) -> errs::Result<Reading> { return errs::Fail(CodeError("weighing.not_stable")); });
  State s = unsettled.Settle();
  EXPECT_EQ(s.advice, Advice::kSettling);
  EXPECT_FALSE(s.has_reading);
  EXPECT_FALSE(unsettled.error);

  const errs::Error broken = errs::New("scale: port closed");
  Rig failing([&](int) -> errs::Result<Reading> { return errs::Fail(broken); });
  s = failing.Settle();
  EXPECT_EQ(s.advice, Advice::kDeviceError);
  EXPECT_EQ(failing.error, broken);
  EXPECT_FALSE(failing.bench.LastReading().second);

  // A failure among answers is forgotten; an unknown unit is a device
  // failure of its poll.
  Rig mixed([&](int poll) -> errs::Result<Reading> {
    if (poll == 1) return Reading{.value = 1, .unit = static_cast<Unit>(7)};
    return Grams(10);
  });
  s = mixed.Settle();
  EXPECT_TRUE(s.ready);
  EXPECT_FALSE(mixed.error);

  // A simulated balance's reading is kept as a scale measurement.
  Rig sim([](int) { return Grams(10, true); });
  s = sim.Settle();
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.stability, Stability::kUnknown);
  EXPECT_EQ(s.Measurement().Source(), Source::kScale);
}

TEST(BenchTest, CancellationEndsTheSettleAtTheNextSleep) {
  Rig answered([](int) { return Grams(10); });
  answered.fail_sleep = true;
  State s = answered.Settle();
  EXPECT_EQ(s.polls, 1);
  EXPECT_FALSE(answered.error);

  Rig silent([](int) -> errs::Result<Reading> { return errs::Fail(errs::New("no answer")); });
  silent.fail_sleep = true;
  s = silent.Settle();
  EXPECT_EQ(s.polls, 1);
  EXPECT_EQ(silent.error.Message(), "context canceled");
}

TEST(BenchTest, ScaleConnected) {
  const clock::Instant t = clock::ParseRFC3339("2025-03-07T09:00:00Z").value();
  EXPECT_TRUE(ScaleConnected(t, t + 10s));
  EXPECT_FALSE(ScaleConnected(t, t + 10001ms));
  EXPECT_FALSE(ScaleConnected(t, t - 1ms));
  EXPECT_FALSE(ScaleConnected(clock::kZeroInstant, t));
}

}  // namespace
}  // namespace kalvento::domain::weighing
