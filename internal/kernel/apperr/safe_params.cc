/*
 * Hands the candidates to NewParams as a whole, so one rejected value loses the entire set, not
 * just itself.
 */
#include "internal/kernel/apperr/safe_params.h"

#include "internal/platform/logx/logger.h"

namespace kalvento::apperr {

std::optional<Params> SafeParams(const ParamMap& candidates, std::string_view message) {
  errs::Result<std::optional<Params>> params = NewParams(candidates);
  if (!params) {
    logx::Default().Error(message, "error", params.error().Message());
    return std::nullopt;
  }
  return *params;
}

}  // namespace kalvento::apperr
