/*
 * Builds the analytics errors and lets each one answer for the fault of its code. The factory
 * functions choose the code and fill in the day text, the time limit or the cause. Matching and
 * extraction are passed to the fault held inside, while the cause is exposed separately as the
 * next link of the chain.
 */
#include "internal/domain/analytics/error.h"

#include <utility>

#include "internal/platform/format/format.h"
#include "internal/store/tenant_check.h"

namespace kalvento::domain::analytics {

// fault_ is built from code_, so code_ must stay declared before it in the class.
Error::Error(apperr::Code code, std::string value, std::string timeout, errs::Error cause)
    : code_(code),
      value_(std::move(value)),
      timeout_(std::move(timeout)),
      cause_(std::move(cause)),
      fault_(apperr::New(code_)) {}

std::string Error::Message() const {
  if (code_ == apperr::Code("validation.malformed")) {
    return format::Sprintf("analytics: malformed day key %q", value_);
  }
  if (code_ == apperr::Code("internal.timeout")) {
    return format::Sprintf("analytics: range crawl exceeded %s", timeout_);
  }
  if (code_ == apperr::Code("analytics.day_fill_failed")) {
    if (!cause_) return "analytics: day rollup fill failed";
    return format::Sprintf("analytics: day rollup fill failed: %v", cause_);
  }
  if (code_ == apperr::Code("analytics.source_unsupported")) {
    return "analytics: the order source cannot answer a range query";
  }
  return "analytics: " + std::string(code_.String());
}

// The span points at the member itself, so it is valid only as long as this Error lives.
std::span<const errs::Error> Error::Causes() const {
  if (!cause_) return {};
  return {&cause_, 1};
}

bool Error::Matches(const errs::Error& target) const { return fault_.node()->Matches(target); }

// Hands out the inner fault when it satisfies the caller's test, which is how code that knows only
// faults gets one from this node.
std::shared_ptr<const errs::Node> Error::Extract(
    const std::function<bool(const errs::Node&)>& want) const {
  return want(*fault_.node()) ? fault_.shared_node() : nullptr;
}

errs::Error NewError(apperr::Code code, std::string value, errs::Error cause) {
  return errs::Error(std::make_shared<Error>(code, std::move(value), "", std::move(cause)));
}

errs::Error TenantUnknown(errs::Error cause) {
  return NewError(apperr::Code("tenant.unknown"), "", std::move(cause));
}

errs::Error MalformedDay(std::string text) {
  return NewError(apperr::Code("validation.malformed"), std::move(text));
}

// Bypasses NewError, which leaves the timeout text empty.
errs::Error CrawlTimeout(std::chrono::nanoseconds limit, errs::Error cause) {
  return errs::Error(std::make_shared<Error>(apperr::Code("internal.timeout"), "",
                                             format::DurationString(limit), std::move(cause)));
}

// The day is readable through value(); the message prints only the cause.
errs::Error DayFillFailed(std::string day, errs::Error cause) {
  return NewError(apperr::Code("analytics.day_fill_failed"), std::move(day), std::move(cause));
}

errs::Result<void> CheckTenant(const tenant::ID& tenant) {
  auto ok = store::RequireTenant(tenant);
  if (!ok) return errs::Fail(TenantUnknown(ok.error()));
  return {};
}

std::shared_ptr<const Error> AsError(const errs::Error& err) { return errs::As<Error>(err); }

}  // namespace kalvento::domain::analytics
