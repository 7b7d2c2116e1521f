#include "internal/domain/production/quota.h"

#include "internal/platform/format/format.h"

namespace kalvento::domain::production {

QuotaError::QuotaError(apperr::Code code, std::int64_t limit, std::int64_t already,
                       std::int64_t requested, std::int64_t remaining)
    : code_(code),
      limit_(limit),
      already_(already),
      requested_(requested),
      remaining_(remaining),
      fault_(apperr::New(code)) {}

std::string QuotaError::Message() const {
  if (code_ == apperr::Code("batch.run_too_large")) {
    return format::Sprintf("production run of %d packages exceeds the per-run ceiling of %d",
                           requested_, limit_);
  }
  if (code_ == apperr::Code("batch.daily_limit_exceeded")) {
    return format::Sprintf(
        "daily limit exceeded: %d of %d packages already produced, %d requested, %d remaining",
        already_, limit_, requested_, remaining_);
  }
  return format::Sprintf("invalid package count %d", requested_);
}

bool QuotaError::Matches(const errs::Error& target) const { return fault_.node()->Matches(target); }

std::shared_ptr<const errs::Node> QuotaError::Extract(
    const std::function<bool(const errs::Node&)>& want) const {
  return want(*fault_.node()) ? fault_.shared_node() : nullptr;
}

errs::Error NewQuotaError(apperr::Code code, std::int64_t limit, std::int64_t already,
                          std::int64_t requested, std::int64_t remaining) {
  return errs::Error(std::make_shared<QuotaError>(code, limit, already, requested, remaining));
}

errs::Result<void> CheckDailyQuota(std::int64_t already, std::int64_t requested) {
  if (requested < 1) {
    return errs::Fail(NewQuotaError("batch.invalid_package_count", kPackageLimit, 0, requested, 0));
  }
  if (requested > kPackageLimit) {
    return errs::Fail(NewQuotaError("batch.run_too_large", kPackageLimit, 0, requested, 0));
  }
  if (already < 0) {
    return errs::Fail(
        NewQuotaError("batch.invalid_package_count", kPackageLimit, already, requested, 0));
  }
  // requested is at most 100 here, so the sum cannot overflow.
  if (already > kPackageLimit - requested) {
    const std::int64_t remaining = already >= kPackageLimit ? 0 : kPackageLimit - already;
    return errs::Fail(
        NewQuotaError("batch.daily_limit_exceeded", kPackageLimit, already, requested, remaining));
  }
  return {};
}

}  // namespace kalvento::domain::production
