#include "internal/domain/batchproduction/error.h"

#include "internal/platform/format/format.h"

namespace kalvento::domain::batchproduction {

Error::Error(Fault fault) : fault_(std::move(fault)), app_(apperr::New(fault_.code)) {}

std::string Error::Message() const {
  const std::string prefix = fault_.nr.IsZero() ? "defektur" : "defektur " + fault_.nr.String();
  const std::string_view code = fault_.code.String();
  if (fault_.cause) return format::Sprintf("%s: %s: %s", prefix, code, fault_.cause.Message());
  if (fault_.expected != 0 || fault_.got != 0) {
    return format::Sprintf("%s: %s (expected %d, got %d)", prefix, code, fault_.expected,
                           fault_.got);
  }
  if (fault_.remaining != 0) {
    return format::Sprintf("%s: %s (%d remaining)", prefix, code, fault_.remaining);
  }
  return prefix + ": " + std::string(code);
}

std::span<const errs::Error> Error::Causes() const {
  if (!fault_.cause) return {};
  return {&fault_.cause, 1};
}

bool Error::Matches(const errs::Error& target) const { return app_.node()->Matches(target); }

std::shared_ptr<const errs::Node> Error::Extract(
    const std::function<bool(const errs::Node&)>& want) const {
  return want(*app_.node()) ? app_.shared_node() : nullptr;
}

errs::Error NewError(Fault fault) { return errs::Error(std::make_shared<Error>(std::move(fault))); }

errs::Error CodeError(apperr::Code code, const Nr& nr) { return NewError(Fault{code, nr}); }

}  // namespace kalvento::domain::batchproduction
