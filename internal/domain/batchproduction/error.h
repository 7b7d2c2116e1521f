#pragma once

// The batch fault: a code with the run it concerns, the counts that explain
// it and an optional cause. It stands for the fault of its code, so callers
// that only know faults answer it with the code's status; its cause stays
// findable through the chain.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "internal/domain/batchproduction/values.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::batchproduction {

struct Fault {
  apperr::Code code;
  Nr nr{};
  std::int64_t expected = 0;
  std::int64_t got = 0;
  std::int64_t remaining = 0;
  errs::Error cause{};
};

class Error final : public errs::Node {
 public:
  explicit Error(Fault fault);

  // "defektur[ NR]: CODE" and the cause, the counts or the remaining
  // packages.
  std::string Message() const override;
  std::span<const errs::Error> Causes() const override;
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
// A fault with only a code, or a code and a run.
errs::Error CodeError(apperr::Code code, const Nr& nr = {});

// The sentinels of the order sources and the fulfilment store, recognised
// by identity through any wrapping.
inline const errs::Error kErrOrderNotFound =
    errs::New("defektur: the order source does not have that order");
inline const errs::Error kErrAlreadyApplied = errs::New("defektur: fulfilment already applied");
// A run-number sequence below 1: the caller's slip, not the user's, so it
// has no code of its own and is answered as internal.error with this cause.
inline const errs::Error kErrChargeSequenceInvalid = errs::New("batch.charge_sequence_invalid");
inline const errs::Error kErrStockMoved =
    errs::New("defektur: the stock moved under this commit; read and commit again");

}  // namespace kalvento::domain::batchproduction
