/*
 * Simulates a balance as state behind one mutex: the load, the tare, the display's travel between
 * values and a queue of output bytes. Session objects pass the driver's transfers on to the shared
 * Simulator; a write may queue replies and readings, a read takes bytes off the queue. Readings
 * are computed when a line is queued, from the clock's time at that moment, so no thread runs in
 * the background. Weights are kept as whole micrograms and rounded to the display step on the way
 * out.
 */
#include "devices/scale/simulator.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "devices/scale/errors.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::scale {
namespace {

// Micrograms of a weight, exactly.
errs::Result<std::int64_t> ToMicrograms(const Weight& w) {
  KV_ASSIGN_OR_RETURN(const Weight mg, w.In(Unit::kMilligram));
  if (mg.Decimals() > 3) {
    return errs::Fail(errs::Errorf("%w: %v is finer than a microgram", kErrOutOfRange, w));
  }
  // The value is scaled up to three decimals: 1.5 mg is mantissa 15 with one decimal and goes 15,
  // 150, 1500.
  std::int64_t ug = mg.Mantissa();
  for (int i = mg.Decimals(); i < 3; ++i) {
    if (__builtin_mul_overflow(ug, std::int64_t{10}, &ug)) {
      return errs::Fail(errs::Errorf("%w: %v", kErrOutOfRange, w));
    }
  }
  return ug;
}

// v rounded to a multiple of step, halves away from zero.
std::int64_t RoundToStep(std::int64_t v, std::int64_t step) {
  if (step <= 1) return v;
  // Division cuts toward zero and the remainder takes the sign of v. With step 1000, -1500 gives q
  // -1 and r -500, and the half moves it to -2000; 1499 goes to 1000.
  const std::int64_t q = v / step;
  const std::int64_t r = v % step;
  if (2 * std::llabs(r) >= step) return (q + (v < 0 ? -1 : 1)) * step;
  return q * step;
}

// One connection to the simulator. Closing it sets its own flag and leaves the simulator and other
// sessions running; the shared pointer keeps the simulator alive as long as a session exists.
class Session final : public Transport {
 public:
  explicit Session(std::shared_ptr<Simulator> sim) : sim_(std::move(sim)) {}

  errs::Result<void> Close() override {
    sync::MutexLock lock(mu_);
    closed_ = true;
    return {};
  }
  Transfer Read(std::span<char> buf) override {
    if (IsClosed()) return {0, kErrClosed};
    return sim_->SessionRead(buf);
  }
  Transfer ReadWaiting(std::span<char> buf) override {
    if (IsClosed()) return {0, kErrClosed};
    return sim_->SessionReadWaiting(buf);
  }
  Transfer Write(std::string_view bytes) override {
    if (IsClosed()) return {0, kErrClosed};
    return sim_->SessionWrite(bytes);
  }
  // A read answers at once with what the simulated balance holds.
  DeadlineSetter* ReadDeadlines() override { return nullptr; }

 private:
  bool IsClosed() {
    sync::MutexLock lock(mu_);
    return closed_;
  }

  std::shared_ptr<Simulator> sim_;
  sync::Mutex mu_;
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

}  // namespace

Simulator::Simulator(Dialect dialect) : dialect_(std::move(dialect)) {
  sync::MutexLock lock(mu_);
  now_ = clock::Now;
  // A fixed seed, so that runs repeat.
  std::seed_seq seed{1, 2};
  rnd_.seed(seed);
}

std::shared_ptr<Simulator> Simulator::New(const Dialect& dialect,
                                          std::vector<SimulatorOption> options) {
  std::shared_ptr<Simulator> sim(new Simulator(dialect));
  for (const SimulatorOption& opt : options) {
    if (opt) opt(*sim);
  }
  return sim;
}

SimulatorOption WithSimulatorClock(clock::NowFunc now) {
  return [now = std::move(now)](Simulator& sim) {
    if (!now) return;
    sync::MutexLock lock(sim.mu_);
    sim.now_ = now;
  };
}

std::int64_t Simulator::StepLocked() const {
  std::int64_t step = 1;
  for (int i = decimals_; i < 6; ++i) step *= 10;
  return step;
}

errs::Result<void> Simulator::Place(const Weight& w) {
  KV_ASSIGN_OR_RETURN(const std::int64_t ug, ToMicrograms(w));
  sync::MutexLock lock(mu_);
  const clock::Instant t = now_();
  // Sampled before the load changes, so that the display starts from what it shows now, even in
  // the middle of an earlier settling.
  start_ug_ = SampleLocked(t).ug;
  pan_ug_ = ug;
  changed_at_ = t;
  return {};
}

errs::Result<void> Simulator::Remove() { return Place(Weight::FromParts(0, 0, Unit::kGram)); }

void Simulator::Unplug() {
  sync::MutexLock lock(mu_);
  unplugged_ = true;
}

void Simulator::Plug() {
  sync::MutexLock lock(mu_);
  unplugged_ = false;
}

void Simulator::ForceCondition(Condition c) {
  sync::MutexLock lock(mu_);
  forced_ = c;
}

void Simulator::SetUnitToken(std::string token) {
  sync::MutexLock lock(mu_);
  unit_token_ = std::move(token);
}

errs::Result<std::unique_ptr<Transport>> Simulator::Open(const ctx::Context&) {
  sync::MutexLock lock(mu_);
  if (unplugged_) return errs::Fail(errs::Errorf("%w: the cable is unplugged", kErrDisconnected));
  // All sessions share out_, so this also takes unread bytes from one that is still open.
  out_.clear();
  return std::unique_ptr<Transport>(std::make_unique<Session>(shared_from_this()));
}

Simulator::Sample Simulator::SampleLocked(clock::Instant t) {
  const std::int64_t step = StepLocked();
  const std::int64_t target = pan_ug_ - tare_ug_;
  if (changed_at_ && settle_ > std::chrono::nanoseconds::zero()) {
    auto elapsed = t - *changed_at_;
    if (elapsed < std::chrono::nanoseconds::zero()) elapsed = std::chrono::nanoseconds::zero();
    if (elapsed < settle_) {
      const double f = static_cast<double>(elapsed.count()) / static_cast<double>(settle_.count());
      const double span = static_cast<double>(target - start_ug_);
      // Placing 100 g on an empty, untared pan gives an amplitude of 8 g; halfway through settling
      // the display centres on 50 g and strays by up to 4 g. The floor of two steps keeps noise in
      // small changes.
      const double amplitude = std::max(0.08 * std::fabs(span), 2.0 * static_cast<double>(step));
      // The top 53 bits give a factor from -1 up to but not including 1. Each draw advances rnd_,
      // so an extra sample while settling changes the noise that follows.
      const double noise = static_cast<double>(rnd_() >> 11) / 9007199254740992.0 * 2 - 1;
      const double v = static_cast<double>(start_ug_) + f * span + (1 - f) * amplitude * noise;
      return {RoundToStep(static_cast<std::int64_t>(v), step), Stability::kUnstable};
    }
  }
  return {RoundToStep(target, step), Stability::kStable};
}

Weight Simulator::GramsLocked(std::int64_t ug) const {
  // ug has to be a multiple of the step already; the division would cut off anything finer.
  return Weight::FromParts(ug / StepLocked(), decimals_, Unit::kGram);
}

Reading Simulator::ReadingLocked(clock::Instant t) {
  Reading r;
  r.at = t;
  if (forced_ != Condition::kOK) {
    r.condition = forced_;
    return r;
  }
  // Overload goes by the gross load, so a tare does not extend the range; exactly 220 g still
  // weighs.
  if (pan_ug_ > capacity_ug_) {
    r.condition = Condition::kOverload;
    return r;
  }
  const Sample s = SampleLocked(t);
  r.value = GramsLocked(s.ug);
  r.stability = s.stability;
  r.quantity = tare_ug_ != 0 ? Quantity::kNet : Quantity::kGross;
  return r;
}

void Simulator::QueueReadingLocked(clock::Instant t) {
  if (!dialect_.render) return;
  const Reading r = ReadingLocked(t);
  std::string line = dialect_.render(r);
  if (line.empty()) return;
  if (!unit_token_.empty() && r.HasValue()) {
    const std::string unit = String(r.value.unit());
    // Searched from the end, so a letter earlier in the line that equals the unit is left alone.
    if (const std::size_t at = line.rfind(unit); at != std::string::npos) {
      line.replace(at, unit.size(), unit_token_);
    }
  }
  out_ += line;
  out_ += "\r\n";
}

void Simulator::ReplyLocked(const Command& cmd, const Weight& w) {
  if (!cmd.reply) return;
  Reading r;
  r.value = w;
  out_ += cmd.reply(r);
  out_ += "\r\n";
}

void Simulator::TakeTareLocked(clock::Instant t) {
  start_ug_ = SampleLocked(t).ug;
  tare_ug_ = pan_ug_;
  changed_at_ = t;
}

Transfer Simulator::SessionWrite(std::string_view bytes) {
  sync::MutexLock lock(mu_);
  if (unplugged_) return {0, kErrEndOfStream};
  const clock::Instant t = now_();
  // A command is matched against one whole write; bytes that match nothing are accepted without a
  // reply.
  if (!dialect_.request.empty() && bytes == dialect_.request) {
    if (!dialect_.request_reply.empty()) {
      out_ += dialect_.request_reply;
      out_ += "\r\n";
    }
    QueueReadingLocked(t);
  } else if (dialect_.tare && !dialect_.tare->send.empty() && bytes == dialect_.tare->send) {
    TakeTareLocked(t);
    ReplyLocked(*dialect_.tare, GramsLocked(RoundToStep(pan_ug_, StepLocked())));
  } else if (dialect_.zero && !dialect_.zero->send.empty() && bytes == dialect_.zero->send) {
    TakeTareLocked(t);
    ReplyLocked(*dialect_.zero, GramsLocked(0));
  }
  return {bytes.size(), {}};
}

Transfer Simulator::SessionRead(std::span<char> buf) {
  sync::MutexLock lock(mu_);
  if (unplugged_) return {0, kErrEndOfStream};
  const clock::Instant t = now_();
  // Only a dialect without a request prints unasked: at once on the first read, then whenever the
  // queue is empty and 200 ms have passed.
  if (out_.empty() && dialect_.request.empty() &&
      (!last_emit_ || t - *last_emit_ >= emit_interval_)) {
    QueueReadingLocked(t);
    last_emit_ = t;
  }
  return TakeWaitingLocked(buf);
}

Transfer Simulator::SessionReadWaiting(std::span<char> buf) {
  sync::MutexLock lock(mu_);
  if (unplugged_) return {0, kErrEndOfStream};
  return TakeWaitingLocked(buf);
}

Transfer Simulator::TakeWaitingLocked(std::span<char> buf) {
  // With the chunk of 8, an 18-byte line takes three reads of 8, 8 and 2, so readers have to join
  // the pieces.
  const std::size_t n = std::min({buf.size(), out_.size(), chunk_});
  if (n == 0) return {0, {}};
  out_.copy(buf.data(), n);
  out_.erase(0, n);
  return {n, {}};
}

errs::Result<std::unique_ptr<Driver>> NewSimulatedScale(std::string id, std::string name,
                                                        std::shared_ptr<Simulator> sim,
                                                        const Dialect& dialect,
                                                        std::vector<DriverOption> options) {
  if (!sim) return errs::Fail(errs::Errorf("%w: no simulator", kErrInvalidConfig));
  devices::Descriptor desc;
  desc.id = std::move(id);
  desc.kind = devices::Kind::kScale;
  desc.mode = devices::Mode::kSimulator;
  desc.name = std::move(name);
  // Everything needed from sim is read before it is moved into the driver below.
  desc.address = sim->Address();
  desc.model = sim->dialect().vendor + " (Simulator)";
  desc.capabilities = {"read", "stream", "tare", "zero"};
  return Driver::New(std::move(desc), dialect, std::move(sim), std::move(options));
}

}  // namespace kalvento::devices::scale
