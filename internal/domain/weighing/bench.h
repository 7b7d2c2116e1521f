#pragma once

// The scale bench: drives one balance until the load has settled, tells the
// station what it sees, and remembers across weighings whether the pan was
// emptied and which mass was last accepted, so that a container never taken
// off the pan, or weighed twice, is caught. The settle loop is a pure
// function of the readings and the injected clock and sleep.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/weighing/values.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::weighing {

inline constexpr Mass kEmptyPan{500};
inline constexpr Mass kStabilitySpread{200};
inline constexpr std::chrono::nanoseconds kHold = std::chrono::seconds(3);
inline constexpr std::chrono::nanoseconds kPollPeriod = std::chrono::milliseconds(400);
inline constexpr std::chrono::nanoseconds kMinSettleWindow = std::chrono::milliseconds(3400);
inline constexpr std::chrono::nanoseconds kMaxSettleWindow = std::chrono::seconds(15);
inline constexpr int kPollLimit = 50;
inline constexpr Mass kBelowTareTolerance{499};
inline constexpr std::chrono::nanoseconds kConnectionAge = std::chrono::seconds(10);

class Balance {
 public:
  virtual ~Balance() = default;
  // A balance that answered but has not settled reports weighing.not_stable.
  virtual errs::Result<weighing::Reading> Read(const ctx::Context& c) = 0;
  virtual errs::Result<void> Tare(const ctx::Context& c) = 0;
  virtual errs::Result<void> Zero(const ctx::Context& c) = 0;
};

// Offered besides Balance by balances that list their commands, named
// beside the balance to its bench.
class CommandLister {
 public:
  virtual ~CommandLister() = default;
  virtual std::vector<std::string> ScaleCommands() const = 0;
};

// Waits the duration or fails when the context ends first.
using SleepFunc = std::function<errs::Result<void>(const ctx::Context&, std::chrono::nanoseconds)>;

class Pan {
 public:
  // A scale or manual measurement under 500 mg marks the pan empty.
  void Observe(const Measurement& m);
  void Accept(const Measurement& m);
  bool EmptySeen() const { return empty_seen_; }
  std::pair<Mass, bool> LastAccepted() const { return {last_accepted_, has_accepted_}; }

 private:
  bool empty_seen_ = false;
  Mass last_accepted_{};
  bool has_accepted_ = false;
};

enum class Advice : std::uint8_t {
  kReady = 0,
  kPanEmpty = 1,
  kNoEmptyPanSeen = 2,
  kSameAsPrevious = 3,
  kBelowTare = 4,
  kDeviceError = 5,
  kTimedOut = 6,
  kSettling = 7,
};
// Every value above 6 prints "settling".
std::string_view String(Advice a);

struct State {
  weighing::Advice advice = weighing::Advice::kReady;
  bool ready = false;
  bool has_reading = false;
  Mass mass{};
  Deviation below_tare_by{};
  Stability stability = Stability::kUnknown;
  bool stable = false;
  Mass spread{};
  std::chrono::nanoseconds held{0};
  int polls = 0;
  bool timed_out = false;

  double Progress() const;
  // A scale measurement of the mass with its stability; the zero measurement
  // without a reading.
  weighing::Measurement Measurement() const;
  friend bool operator==(const State&, const State&) = default;
};

// One settle's state.
class Loop {
 public:
  Loop(Pan* pan, clock::Instant now) : pan_(pan), since_(now) {}

  State Observe(clock::Instant now, const Sample& sample);
  State Fail(clock::Instant now);
  State Unsettled(clock::Instant now);
  State BelowTare(clock::Instant now, Deviation deviation);

 private:
  void Drop(clock::Instant now);
  State Snapshot(clock::Instant now, bool force_pan_empty = false) const;

  Pan* pan_;
  int polls_ = 0;
  clock::Instant since_{};
  Mass lowest_{};
  Mass highest_{};
  std::optional<Sample> sample_{};
  bool device_error_ = false;
  Mass below_tare_{};
};

// A settle's outcome: the last state, and the remembered failure when no
// poll answered (absent otherwise).
struct [[nodiscard]] SettleResult {
  weighing::State state{};
  errs::Error error{};
};

class BalanceBench {
 public:
  // The bench owns its balance; commands (null: none) lists the balance's
  // commands, usually from the balance's own object.
  BalanceBench(std::unique_ptr<Balance> balance, const CommandLister* commands,
               clock::NowFunc clock, SleepFunc sleep);

  // Polls every 400 ms until the load is ready, the polls run out or the
  // window (clamped to 3.4..15 s) ends. The error is set only when no poll
  // answered.
  SettleResult Settle(const ctx::Context& c, std::chrono::nanoseconds window);
  // A tare taken through the bench is remembered with its time, so that a
  // reading can be shown as net and since when; a zero ends it.
  errs::Result<void> Tare(const ctx::Context& c);
  errs::Result<void> Zero(const ctx::Context& c);
  void Accept(const Measurement& m);
  std::pair<clock::Instant, bool> LastReading() const;
  // When the tare in effect was taken through this bench; none without one.
  std::optional<clock::Instant> TaredAt() const;
  std::vector<std::string> ScaleCommands() const;

 private:
  std::unique_ptr<Balance> balance_;
  const CommandLister* const commands_;
  clock::NowFunc clock_;
  SleepFunc sleep_;
  mutable sync::Mutex mu_;
  Pan pan_ KV_GUARDED_BY(mu_);
  clock::Instant last_at_ KV_GUARDED_BY(mu_){};
  bool has_last_ KV_GUARDED_BY(mu_) = false;
  std::optional<clock::Instant> tared_at_ KV_GUARDED_BY(mu_);
};

bool ScaleConnected(clock::Instant last, clock::Instant now);
std::chrono::nanoseconds ClampSettleWait(std::chrono::nanoseconds window);

}  // namespace kalvento::domain::weighing
