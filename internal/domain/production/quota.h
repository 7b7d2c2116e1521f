#pragma once

// The package quota: at most 100 packages per run and per production day.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::production {

inline constexpr std::int64_t kPackageLimit = 100;

// The fault of the quota. It also stands for the fault of its code, so that
// callers that only know faults answer it with the code's status.
class QuotaError final : public errs::Node {
 public:
  QuotaError(apperr::Code code, std::int64_t limit, std::int64_t already, std::int64_t requested,
             std::int64_t remaining);

  std::string Message() const override;
  bool Matches(const errs::Error& target) const override;
  std::shared_ptr<const errs::Node> Extract(
      const std::function<bool(const errs::Node&)>& want) const override;

  apperr::Code code() const { return code_; }
  std::int64_t limit() const { return limit_; }
  std::int64_t already() const { return already_; }
  std::int64_t requested() const { return requested_; }
  std::int64_t remaining() const { return remaining_; }

 private:
  apperr::Code code_;
  std::int64_t limit_;
  std::int64_t already_;
  std::int64_t requested_;
  std::int64_t remaining_;
  errs::Error fault_;
};

errs::Error NewQuotaError(apperr::Code code, std::int64_t limit, std::int64_t already,
                          std::int64_t requested, std::int64_t remaining);

// The quota rule for `requested` packages on a day that already holds
// `already`.
errs::Result<void> CheckDailyQuota(std::int64_t already, std::int64_t requested);

}  // namespace kalvento::domain::production
