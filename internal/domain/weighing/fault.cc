#include "internal/domain/weighing/fault.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/domain/weighing/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/safe_params.h"

namespace kalvento::domain::weighing {
namespace {

apperr::ParamMap WeighingParams(const Fault& f) {
  apperr::ParamMap map;
  if (!f.order.empty()) map["orderNumber"] = f.order;
  const std::string_view code = f.code.String();
  auto masses = [&] {
    map["targetGrams"] = f.target.Grams();
    map["measuredGrams"] = f.measured.Grams();
    map["deviationGrams"] = f.deviation.Grams();
    map["toleranceGrams"] = f.tolerance.Grams();
  };
  if (code == "weighing.not_stable" || code == "weighing.target_unknown" ||
      code == "weighing.weight_invalid") {
    map["measuredGrams"] = f.measured.Grams();
  } else if (code == "weighing.unit_unknown") {
    map["unit"] = f.unit;
  } else if (code == "weighing.already_recorded") {
    map["measuredGrams"] = f.measured.Grams();
    map["recordedAt"] = f.recorded_at;
  } else if (code == "weighing.tolerance_exceeded") {
    masses();
  } else if (code == "weighing.item_tolerance_exceeded") {
    map["position"] = static_cast<std::int64_t>(f.line);
    masses();
  }
  return map;
}

}  // namespace

errs::Error WeighingFault(const errs::Error& err) {
  if (!err) return err;
  const std::shared_ptr<const apperr::Fault> fault = errs::As<apperr::Fault>(err);
  const std::shared_ptr<const Error> weighed = FaultOf(err);
  // A weighing fault stands for the fault of its code: the fault found may
  // be its own, which carries none of its parameters.
  const bool own = weighed && fault &&
                   weighed->Extract([](const errs::Node&) { return true; }).get() ==
                       static_cast<const errs::Node*>(fault.get());
  if (fault && !own) return err;
  if (errs::Is(err, kErrCaptureConflict)) return apperr::New("authz.forbidden").Wrap(err);
  if (errs::Is(err, kErrCaptureReceiptNotFound)) {
    return apperr::New("document.not_found").Wrap(err);
  }
  if (errs::Is(err, kErrCaptureReceiptsUnavailable) || errs::Is(err, kErrNoReleaseSigner) ||
      errs::Is(err, kErrNoReleasePayloads) || errs::Is(err, kErrNoRehearsalSwitch)) {
    return apperr::New("internal.unavailable").Wrap(err);
  }
  if (weighed) {
    return apperr::New(weighed->code())
        .WithParams(SafeParams(WeighingParams(weighed->fault()),
                               "httpapi: weighing error parameters were dropped"))
        .Wrap(err);
  }
  return err;
}

}  // namespace kalvento::domain::weighing
