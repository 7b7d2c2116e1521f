#pragma once

// The weighing fault: a registered code with the facts that explain it (the
// order, the line, the masses, the band, the time of an earlier record). It
// stands for the fault of its code, so callers that only know faults answer
// it with the code's status. Besides it, the component's fixed sentinels.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "internal/domain/weighing/values.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::weighing {

struct Fault {
  apperr::Code code;
  std::string order{};
  // 1-based position of an order line; 0 for none.
  int line = 0;
  std::string unit{};
  Mass target{};
  Mass measured{};
  Deviation deviation{};
  // The tolerance band in milligrams, not the configured tolerance.
  Mass tolerance{};
  clock::Instant recorded_at{};
};

class Error final : public errs::Node {
 public:
  explicit Error(Fault fault);

  std::string Message() const override;
  bool Matches(const errs::Error& target) const override;
  std::shared_ptr<const errs::Node> Extract(
      const std::function<bool(const errs::Node&)>& want) const override;

  const Fault& fault() const { return fault_; }
  apperr::Code code() const { return fault_.code; }

 private:
  Fault fault_;
  errs::Error app_;
};

errs::Error NewError(Fault fault);
// A fault with only a code (and an order).
errs::Error CodeError(apperr::Code code, std::string order = {});
// The code of the first weighing fault in the chain; empty when none.
std::string CodeOf(const errs::Error& err);
// The first weighing fault in the chain, or nullptr.
std::shared_ptr<const Error> FaultOf(const errs::Error& err);
// The error with the order filled into a weighing fault that names none;
// anything else unchanged.
errs::Error WithOrder(const errs::Error& err, const std::string& order);

inline const errs::Error kErrCaptureReceiptNotFound =
    errs::New("weighing: capture receipt not found");
inline const errs::Error kErrCaptureConflict =
    errs::New("weighing: capture binding or request conflict");
inline const errs::Error kErrCaptureReceiptsUnavailable =
    errs::New("weighing: capture receipts unavailable");
inline const errs::Error kErrNoProtocolRecord = errs::New("weighing: no protocol record");
inline const errs::Error kErrOrderUnknown = errs::New("weighing: order unknown");
inline const errs::Error kErrMissingTenantScope = errs::New("weighing: missing tenant scope");
inline const errs::Error kErrNoReleaseSigner = errs::New("weighing: no release signer configured");
inline const errs::Error kErrNoRehearsalSwitch =
    errs::New("weighing: no test mode switch configured");
inline const errs::Error kErrNoCardAuthorities =
    errs::New("weighing: no trusted card authorities are configured");
inline const errs::Error kErrNoReleasePayloads =
    errs::New("weighing: no release payload renderer configured");

}  // namespace kalvento::domain::weighing
