#pragma once

// The analytics' own failure: a registered code with the day key or the time
// limit it is about and an optional cause. It stands for the fault of its
// code, so callers that only know faults answer it with the code's status;
// the cause stays findable through the chain.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::analytics {

class Error final : public errs::Node {
 public:
  Error(apperr::Code code, std::string value, std::string timeout, errs::Error cause);

  // The message of the code: "analytics: malformed day key %q", "analytics:
  // range crawl exceeded %s", "analytics: day rollup fill failed[: cause]",
  // "analytics: the order source cannot answer a range query", else
  // "analytics: " and the code.
  std::string Message() const override;
  std::span<const errs::Error> Causes() const override;
  bool Matches(const errs::Error& target) const override;
  std::shared_ptr<const errs::Node> Extract(
      const std::function<bool(const errs::Node&)>& want) const override;

  apperr::Code code() const { return code_; }
  // The offending day key text; may be empty.
  const std::string& value() const { return value_; }
  // The time limit that ran out, as a duration text (internal.timeout only).
  const std::string& timeout() const { return timeout_; }
  const errs::Error& cause() const { return cause_; }

 private:
  apperr::Code code_;
  std::string value_;
  std::string timeout_;
  errs::Error cause_;
  errs::Error fault_;
};

errs::Error NewError(apperr::Code code, std::string value = {}, errs::Error cause = {});
// tenant.unknown over the tenant check's failure.
errs::Error TenantUnknown(errs::Error cause);
// validation.malformed about the day key text.
errs::Error MalformedDay(std::string text);
// internal.timeout: a range read ran out of its limit.
errs::Error CrawlTimeout(std::chrono::nanoseconds limit, errs::Error cause);
// analytics.day_fill_failed about the day (may be empty).
errs::Error DayFillFailed(std::string day, errs::Error cause);

// The tenant check every analytics operation runs first: a tenant the store
// would refuse is tenant.unknown with the store's failure as cause.
errs::Result<void> CheckTenant(const tenant::ID& tenant);

// The analytics Error in err's chain, or nullptr.
std::shared_ptr<const Error> AsError(const errs::Error& err);

}  // namespace kalvento::domain::analytics
