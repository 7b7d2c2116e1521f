/*
 * Sits between the balance driver and the weighing domain: requests go straight to the shared
 * device, and readings and errors come back rewritten. Read can fail in two stages, because a
 * failed driver call goes through ScaleReadFault while a successful one still has to pass
 * WeighingReadingOf, which may reject the reading. Tare and Zero share ScaleCommandFault. The free
 * functions keep no state, so they work without an open device.
 */
#include "internal/services/balance/scale_bench.h"

#include <cstdint>

#include "devices/scale/errors.h"
#include "internal/domain/weighing/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::balance {
namespace {

namespace sc = devices::scale;
namespace wg = domain::weighing;

errs::Error Fault(apperr::Code code, const errs::Error& cause) {
  return apperr::New(code).Wrap(cause);
}

errs::Error Reports(std::string_view condition) {
  return errs::New("scale: the balance reports " + std::string(condition));
}

}  // namespace

errs::Result<wg::Reading> ScaleBench::Read(const ctx::Context& c) {
  errs::Result<sc::Reading> r = device_->Read(c);
  if (!r) return errs::Fail(ScaleReadFault(r.error()));
  return WeighingReadingOf(simulated_, *r);
}

errs::Result<void> ScaleBench::Tare(const ctx::Context& c) {
  if (auto done = device_->Tare(c); !done) return errs::Fail(ScaleCommandFault(done.error()));
  return {};
}

errs::Result<void> ScaleBench::Zero(const ctx::Context& c) {
  if (auto done = device_->Zero(c); !done) return errs::Fail(ScaleCommandFault(done.error()));
  return {};
}

std::vector<std::string> ScaleBench::ScaleCommands() const {
  std::vector<std::string> out;
  // The descriptor's order is kept and other words are dropped: "read", "stream", "tare" gives
  // just "tare".
  for (const std::string& capability : device_->Descriptor().capabilities) {
    if (capability == "tare" || capability == "zero") out.push_back(capability);
  }
  return out;
}

errs::Result<wg::Reading> WeighingReadingOf(bool simulated, const sc::Reading& r) {
  // The condition is judged before the value, so a number that arrives with an overload or
  // underload is never passed on as a weight.
  switch (r.condition) {
    case sc::Condition::kOverload:
      return errs::Fail(Fault("scale.overload", Reports("overload")));
    case sc::Condition::kUnderload:
      return errs::Fail(Fault("scale.underload", Reports("underload")));
    case sc::Condition::kBusy:
      return errs::Fail(Fault("scale.busy", Reports("busy")));
    case sc::Condition::kOK:
      break;
  }
  if (!r.HasValue()) {
    if (r.stability == sc::Stability::kUnstable) {
      return errs::Fail(wg::CodeError("weighing.not_stable"));
    }
    return errs::Fail(
        Fault("scale.reading_unusable", errs::New("scale: the balance printed no weight")));
  }
  // A failed conversion gets the same mapping as a failed read, so kErrUnsupportedUnit ends as
  // scale.unit_unsupported.
  errs::Result<sc::Weight> grams = r.value.In(sc::Unit::kGram);
  if (!grams) return errs::Fail(ScaleReadFault(grams.error()));
  // The conversion keeps at most 18 decimals, so the power of ten is exact.
  double divisor = 1;
  // A mantissa of 12345 with 2 decimals gives divisor 100 and so 123.45. Multiplying by 0.1 at
  // each step instead would gather rounding errors.
  for (int i = 0; i < grams->Decimals(); ++i) divisor *= 10;
  wg::Stability stability = wg::Stability::kUnknown;
  if (r.stability == sc::Stability::kUnstable) stability = wg::Stability::kUnstable;
  if (r.stability == sc::Stability::kStable) stability = wg::Stability::kStable;
  return wg::Reading{.value = static_cast<double>(grams->Mantissa()) / divisor,
                     .unit = wg::Unit::kGram,
                     .stability = stability,
                     .simulated = simulated};
}

errs::Error ScaleReadFault(const errs::Error& err) {
  if (!err) return {};
  // The specific errors are tested first; whatever matches none of them counts as an unreachable
  // agent, with the driver's error still wrapped inside.
  if (errs::Is(err, sc::kErrReportedInvalid)) return Fault("scale.reading_unusable", err);
  if (errs::Is(err, sc::kErrUnsupportedUnit)) return Fault("scale.unit_unsupported", err);
  return Fault("scale.agent_unreachable", err);
}

errs::Error ScaleCommandFault(const errs::Error& err) {
  if (!err) return {};
  if (errs::Is(err, sc::kErrNotSupported)) return Fault("scale.command_not_supported", err);
  if (errs::Is(err, sc::kErrRefused)) return Fault("scale.command_refused", err);
  return Fault("scale.agent_unreachable", err);
}

errs::Result<void> SleepUntil(const ctx::Context& c, std::chrono::nanoseconds d) {
  if (errs::Error err = sc::SleepContext(c, d)) return errs::Fail(err);
  return {};
}

}  // namespace kalvento::balance
