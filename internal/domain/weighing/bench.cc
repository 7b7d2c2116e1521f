#include "internal/domain/weighing/bench.h"

#include <algorithm>

#include "internal/domain/weighing/error.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::weighing {
namespace {

constexpr auto kAdvice = enumtable::Of<Advice>({
    {Advice::kReady, "ready"},
    {Advice::kPanEmpty, "pan-empty"},
    {Advice::kNoEmptyPanSeen, "no-empty-pan-seen"},
    {Advice::kSameAsPrevious, "same-as-previous"},
    {Advice::kBelowTare, "below-tare"},
    {Advice::kDeviceError, "device-error"},
    {Advice::kTimedOut, "timed-out"},
    {Advice::kSettling, "settling"},
});

}  // namespace

std::string_view String(Advice a) { return kAdvice.NameOr(a, "settling"); }

void Pan::Observe(const Measurement& m) {
  if (m.HasWeight() && m.Mass() < kEmptyPan) empty_seen_ = true;
}

void Pan::Accept(const Measurement& m) {
  empty_seen_ = false;
  if (m.HasWeight()) {
    last_accepted_ = m.Mass();
    has_accepted_ = true;
  } else {
    last_accepted_ = Mass();
    has_accepted_ = false;
  }
}

double State::Progress() const {
  if (held <= std::chrono::nanoseconds(0)) return 0;
  if (held >= kHold) return 1;
  return std::chrono::duration<double>(held) / std::chrono::duration<double>(kHold);
}

Measurement State::Measurement() const {
  if (!has_reading) return {};
  return Measurement::Scale(mass, stability);
}

State Loop::Observe(clock::Instant now, const Sample& sample) {
  ++polls_;
  device_error_ = false;
  below_tare_ = Mass();
  const Mass mass = sample.measurement.Mass();
  pan_->Observe(sample.measurement);
  if (sample_ && std::max(highest_, mass).Milligrams() - std::min(lowest_, mass).Milligrams() <=
                     kStabilitySpread.Milligrams()) {
    lowest_ = std::min(lowest_, mass);
    highest_ = std::max(highest_, mass);
  } else {
    since_ = sample.at;
    lowest_ = highest_ = mass;
  }
  sample_ = sample;
  return Snapshot(now);
}

void Loop::Drop(clock::Instant now) {
  ++polls_;
  sample_.reset();
  device_error_ = true;
  since_ = now;
  lowest_ = highest_ = Mass();
}

State Loop::Fail(clock::Instant now) {
  Drop(now);
  return Snapshot(now);
}

State Loop::Unsettled(clock::Instant now) {
  Drop(now);
  device_error_ = false;
  below_tare_ = Mass();
  return Snapshot(now);
}

State Loop::BelowTare(clock::Instant now, Deviation deviation) {
  Drop(now);
  below_tare_ = deviation.Abs();
  const bool empty =
      deviation.Milligrams() <= 0 && deviation.Milligrams() >= -kBelowTareTolerance.Milligrams();
  if (empty) pan_->Observe(Measurement::Scale(Mass(), Stability::kUnknown));
  return Snapshot(now, empty);
}

State Loop::Snapshot(clock::Instant now, bool force_pan_empty) const {
  State s;
  s.polls = polls_;
  s.has_reading = sample_.has_value();
  if (sample_) {
    const Measurement& m = sample_->measurement;
    s.mass = m.Mass();
    s.stability = m.Stability();
    s.stable = s.stability == Stability::kStable;
    s.spread = Mass(highest_.Milligrams() - lowest_.Milligrams());
    s.held = std::max(clock::Sub(now, since_), std::chrono::nanoseconds(0));
    s.ready = s.held >= kHold && s.stability != Stability::kUnstable && s.mass >= kEmptyPan;
  }
  s.timed_out = polls_ >= kPollLimit && !s.ready;
  s.below_tare_by = Deviation(below_tare_.Milligrams());

  const bool loaded = s.has_reading && s.mass >= kEmptyPan;
  const bool pan_empty = s.has_reading && s.mass < kEmptyPan;
  const bool not_emptied = loaded && !pan_->EmptySeen();
  const auto [last, accepted] = pan_->LastAccepted();
  const bool same = accepted && loaded && s.mass.Minus(last).Abs() <= kStabilitySpread;
  if (force_pan_empty || pan_empty) {
    s.advice = Advice::kPanEmpty;
  } else if (not_emptied && accepted) {
    s.advice = Advice::kNoEmptyPanSeen;
  } else if (same) {
    s.advice = Advice::kSameAsPrevious;
  } else if (s.ready) {
    s.advice = Advice::kReady;
  } else if (not_emptied) {
    s.advice = Advice::kNoEmptyPanSeen;
  } else if (s.below_tare_by.Milligrams() != 0) {
    s.advice = Advice::kBelowTare;
  } else if (device_error_) {
    s.advice = Advice::kDeviceError;
  } else if (s.timed_out) {
    s.advice = Advice::kTimedOut;
  } else {
    s.advice = Advice::kSettling;
  }
  return s;
}

BalanceBench::BalanceBench(std::unique_ptr<Balance> balance, const CommandLister* commands,
                           clock::NowFunc clock, SleepFunc sleep)
    : balance_(std::move(balance)),
      commands_(commands),
      clock_(std::move(clock)),
      sleep_(std::move(sleep)) {}

SettleResult BalanceBench::Settle(const ctx::Context& c, std::chrono::nanoseconds window) {
  sync::MutexLock lock(mu_);
  window = ClampSettleWait(window);
  const clock::Instant start = clock_();
  Loop loop(&pan_, start);
  const clock::Instant deadline = start + window;
  bool answered = false;
  errs::Error remembered;
  State state;
  while (true) {
    const clock::Instant now = clock_();
    auto reading = balance_->Read(c);
    if (!reading) {
      if (CodeOf(reading.error()) == "weighing.not_stable") {
        state = loop.Unsettled(now);
        last_at_ = now;
        has_last_ = true;
        answered = true;
        remembered = {};
      } else {
        state = loop.Fail(now);
        remembered = reading.error();
      }
    } else if (auto sample = reading->Sample(now); !sample) {
      auto fault = FaultOf(sample.error());
      if (fault && fault->code() == apperr::Code("weighing.below_tare") && !reading->simulated) {
        state = loop.BelowTare(now, fault->fault().deviation);
        last_at_ = now;
        has_last_ = true;
        if (state.advice == Advice::kPanEmpty) {
          answered = true;
          remembered = {};
        } else {
          remembered = sample.error();
        }
      } else {
        state = loop.Fail(now);
        remembered = sample.error();
      }
    } else {
      last_at_ = now;
      has_last_ = true;
      state = loop.Observe(now, *sample);
      answered = true;
    }
    if (state.ready || state.timed_out || !(clock_() + kPollPeriod < deadline)) break;
    if (auto slept = sleep_(c, kPollPeriod); !slept) {
      remembered = slept.error();
      break;
    }
  }
  return SettleResult{state, answered ? errs::Error() : remembered};
}

errs::Result<void> BalanceBench::Tare(const ctx::Context& c) {
  sync::MutexLock lock(mu_);
  KV_TRY(balance_->Tare(c));
  tared_at_ = clock_();
  return {};
}

errs::Result<void> BalanceBench::Zero(const ctx::Context& c) {
  sync::MutexLock lock(mu_);
  KV_TRY(balance_->Zero(c));
  tared_at_.reset();
  return {};
}

std::optional<clock::Instant> BalanceBench::TaredAt() const {
  sync::MutexLock lock(mu_);
  return tared_at_;
}

void BalanceBench::Accept(const Measurement& m) {
  sync::MutexLock lock(mu_);
  pan_.Accept(m);
}

std::pair<clock::Instant, bool> BalanceBench::LastReading() const {
  sync::MutexLock lock(mu_);
  return {last_at_, has_last_};
}

std::vector<std::string> BalanceBench::ScaleCommands() const {
  if (commands_ != nullptr) return commands_->ScaleCommands();
  return {};
}

bool ScaleConnected(clock::Instant last, clock::Instant now) {
  if (clock::IsZero(last)) return false;
  const auto age = clock::Sub(now, last);
  return age >= std::chrono::nanoseconds(0) && age <= kConnectionAge;
}

std::chrono::nanoseconds ClampSettleWait(std::chrono::nanoseconds window) {
  if (window <= std::chrono::nanoseconds(0)) return std::chrono::nanoseconds(0);
  if (window > kMaxSettleWindow) return kMaxSettleWindow;
  if (window < kMinSettleWindow) return kMinSettleWindow;
  return window;
}

}  // namespace kalvento::domain::weighing
