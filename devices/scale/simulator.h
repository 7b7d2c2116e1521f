#pragma once

// The simulated balance: plays a balance of any dialect at the byte level.
// It is an Opener whose sessions are Transports, so the real driver drives it
// as it drives a serial or TCP balance. Its pan is loaded by calls; after each
// change the display wanders to the new value for the settling time, with
// noise, unstable, then stable and exact. It can be unplugged, forced into a
// condition or made to print a foreign unit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "devices/scale/dialect.h"
#include "devices/scale/driver.h"
#include "devices/scale/weight.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::scale {

class Simulator;
// Options of the simulator, applied after its defaults.
using SimulatorOption = std::function<void(Simulator&)>;
// The clock that drives settling and stamps readings (a null function keeps
// the system clock).
SimulatorOption WithSimulatorClock(clock::NowFunc now);

class Simulator final : public Opener, public std::enable_shared_from_this<Simulator> {
 public:
  static std::shared_ptr<Simulator> New(const Dialect& dialect,
                                        std::vector<SimulatorOption> options = {});

  // Puts that load on the pan; a weight finer than a microgram, out of range
  // or without a unit is refused.
  errs::Result<void> Place(const Weight& w) KV_EXCLUDES(mu_);
  // Place of 0 g.
  errs::Result<void> Remove() KV_EXCLUDES(mu_);
  void Unplug() KV_EXCLUDES(mu_);
  void Plug() KV_EXCLUDES(mu_);
  // Every reading carries this condition; ok ends it.
  void ForceCondition(Condition c) KV_EXCLUDES(mu_);
  // Printed instead of the unit in reading lines; empty ends it.
  void SetUnitToken(std::string token) KV_EXCLUDES(mu_);

  const Dialect& dialect() const { return dialect_; }
  std::string Address() const override { return "sim://" + dialect_.name; }
  // Fails while unplugged; drops bytes a former session left unread.
  errs::Result<std::unique_ptr<Transport>> Open(const ctx::Context& c) override KV_EXCLUDES(mu_);

  // What every session passes on.
  Transfer SessionRead(std::span<char> buf) KV_EXCLUDES(mu_);
  Transfer SessionWrite(std::string_view bytes) KV_EXCLUDES(mu_);
  // What waits in the output, without printing an unrequested line.
  Transfer SessionReadWaiting(std::span<char> buf) KV_EXCLUDES(mu_);

 private:
  friend SimulatorOption WithSimulatorClock(clock::NowFunc now);
  explicit Simulator(Dialect dialect);

  struct Sample {
    std::int64_t ug = 0;
    Stability stability = Stability::kUnknown;
  };

  // The display resolution in micrograms.
  std::int64_t StepLocked() const KV_REQUIRES(mu_);
  Sample SampleLocked(clock::Instant t) KV_REQUIRES(mu_);
  Reading ReadingLocked(clock::Instant t) KV_REQUIRES(mu_);
  void QueueReadingLocked(clock::Instant t) KV_REQUIRES(mu_);
  void ReplyLocked(const Command& cmd, const Weight& w) KV_REQUIRES(mu_);
  // Hands out the first waiting bytes, at most a chunk.
  Transfer TakeWaitingLocked(std::span<char> buf) KV_REQUIRES(mu_);
  // The pan load becomes the tare (tare and zero alike).
  void TakeTareLocked(clock::Instant t) KV_REQUIRES(mu_);
  Weight GramsLocked(std::int64_t ug) const KV_REQUIRES(mu_);

  const Dialect dialect_;
  mutable sync::Mutex mu_;
  clock::NowFunc now_ KV_GUARDED_BY(mu_);
  std::mt19937_64 rnd_ KV_GUARDED_BY(mu_);
  std::chrono::nanoseconds settle_ KV_GUARDED_BY(mu_) = std::chrono::milliseconds(1500);
  std::int64_t capacity_ug_ KV_GUARDED_BY(mu_) = 220'000'000;
  int decimals_ KV_GUARDED_BY(mu_) = 3;
  std::size_t chunk_ KV_GUARDED_BY(mu_) = 8;
  std::chrono::nanoseconds emit_interval_ KV_GUARDED_BY(mu_) = std::chrono::milliseconds(200);
  std::int64_t pan_ug_ KV_GUARDED_BY(mu_) = 0;
  std::int64_t tare_ug_ KV_GUARDED_BY(mu_) = 0;
  std::int64_t start_ug_ KV_GUARDED_BY(mu_) = 0;
  std::optional<clock::Instant> changed_at_ KV_GUARDED_BY(mu_);
  Condition forced_ KV_GUARDED_BY(mu_) = Condition::kOK;
  std::string unit_token_ KV_GUARDED_BY(mu_);
  bool unplugged_ KV_GUARDED_BY(mu_) = false;
  std::string out_ KV_GUARDED_BY(mu_);
  std::optional<clock::Instant> last_emit_ KV_GUARDED_BY(mu_);
};

// A driver over the simulator: kind scale, mode simulator, address
// "sim://<dialect>", model "<vendor> (Simulator)", all four capabilities.
errs::Result<std::unique_ptr<Driver>> NewSimulatedScale(std::string id, std::string name,
                                                        std::shared_ptr<Simulator> sim,
                                                        const Dialect& dialect,
                                                        std::vector<DriverOption> options = {});

}  // namespace kalvento::devices::scale
