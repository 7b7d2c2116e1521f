#pragma once

// The shipping fault. Callers find it with FindError through any wrapping
// and decide by its code; the HTTP layer answers the code with the
// parameters tracking, missing and (for shipping.carrier_unknown) carrier.
// Its text is for logs.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/domain/shipping/model.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::shipping {

struct Error final : errs::Node {
  explicit Error(apperr::Code c) : code(c) {}

  // "shipping[ <order>]: ..." as fixed for the fields that are set.
  std::string Message() const override;
  std::span<const errs::Error> Causes() const override { return {&cause, 1}; }
  // Also matches a system fault of the same code.
  bool Matches(const errs::Error& target) const override;

  apperr::Code code;
  std::string order;
  std::string tracking;
  Carrier carrier = Carrier::kNotSet;
  std::vector<std::string> missing;
  errs::Error cause;
};

// Builder-style helpers for the common shapes.
errs::Error Raise(Error e);
errs::Error Raise(apperr::Code code, std::string order = {}, errs::Error cause = {});
errs::Error RaiseTracking(apperr::Code code, std::string order, std::string tracking,
                          errs::Error cause = {});

// The first shipping fault in err's chain; nullptr when there is none.
std::shared_ptr<const Error> FindError(const errs::Error& err);
// Whether err's first shipping fault has the code.
bool HasCode(const errs::Error& err, apperr::Code code);

// True for the codes after which a label may have been bought and charged.
bool Paid(const Error& e);

// The fault for a failed carrier connection: a relayed carrier fault gets
// the order; anything else is shipping.label_not_acquired around the error.
errs::Error CarrierFault(std::string_view order, const errs::Error& err);

}  // namespace kalvento::domain::shipping
