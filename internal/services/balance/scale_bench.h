#pragma once

// The opened balance as the weighing domain's balance: driver readings in
// grams, driver failures as the faults of the scale area, and the sleep the
// weighing bench waits with.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "devices/scale/driver.h"
#include "devices/scale/weight.h"
#include "internal/domain/weighing/bench.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::balance {

class ScaleBench final : public domain::weighing::Balance, public domain::weighing::CommandLister {
 public:
  ScaleBench(std::shared_ptr<devices::scale::Scale> device, bool simulated)
      : device_(std::move(device)), simulated_(simulated) {}

  errs::Result<domain::weighing::Reading> Read(const ctx::Context& c) override;
  errs::Result<void> Tare(const ctx::Context& c) override;
  errs::Result<void> Zero(const ctx::Context& c) override;
  // "tare" and "zero" as the descriptor's capabilities list them.
  std::vector<std::string> ScaleCommands() const override;

 private:
  std::shared_ptr<devices::scale::Scale> device_;
  bool simulated_;
};

// The driver's reading in grams: a condition other than ok is its fault; a
// reading without a weight is weighing.not_stable while unstable, else
// scale.reading_unusable.
errs::Result<domain::weighing::Reading> WeighingReadingOf(bool simulated,
                                                          const devices::scale::Reading& r);
// A failed read as its fault (the driver's error as cause); none stays none.
errs::Error ScaleReadFault(const errs::Error& err);
// A failed tare or zero as its fault; none stays none.
errs::Error ScaleCommandFault(const errs::Error& err);

// Waits d or until c ends: c's failure then, none when the time ran out; at
// once for d <= 0.
errs::Result<void> SleepUntil(const ctx::Context& c, std::chrono::nanoseconds d);

}  // namespace kalvento::balance
