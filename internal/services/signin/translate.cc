#include "internal/services/signin/translate.h"

#include <array>
#include <string_view>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/services/accounts/errors.h"

namespace kalvento::signin {

namespace {

// A fault with the code read off a failure, keeping the failure as cause; a
// code the registry lacks cannot be answered and becomes internal.error.
errs::Error CodedFault(std::string_view code, const errs::Error& cause) {
  if (auto parsed = apperr::ParseCode(code)) return apperr::New(*parsed).Wrap(cause);
  return apperr::Internal(cause);
}

// Refusal codes of the account service and the faults they become.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kRefusals = {{
    {"auth.invalid_credentials", "auth.invalid_credentials"},
    {"auth.second_factor_required", "auth.second_factor_required"},
    {"auth.second_factor_invalid", "auth.second_factor_invalid"},
    {"auth.password_change_required", "auth.password_change_required"},
    {"auth.rate_limited", "auth.rate_limited"},
    {"auth.required", "auth.required"},
    {"account.suspended", "account.suspended"},
    {"pharmacy.suspended", "pharmacy.suspended"},
    {"authz.forbidden", "authz.forbidden"},
    {"validation.failed", "auth.invalid_credentials"},
}};

// The refusals a display-name change answers with their own code.
constexpr std::array<std::string_view, 4> kProfileRefusals = {
    "authz.forbidden", "account.suspended", "validation.failed", "pharmacy.suspended"};

}  // namespace

errs::Error TranslateError(const errs::Error& err) {
  if (!err) return {};
  if (auto fault = accounts::FindFault(err)) return CodedFault(fault->Code(), err);
  if (auto refusal = accounts::FindAccountFault(err)) {
    for (const auto& [code, answer] : kRefusals) {
      if (refusal->Code() == code) return CodedFault(answer, err);
    }
    return apperr::New("auth.refused").Wrap(err);
  }
  if (apperr::From(err)) return err;
  return apperr::Internal(err);
}

errs::Error TranslateProfileError(const errs::Error& err) {
  if (!err) return {};
  if (auto fault = accounts::FindFault(err)) return CodedFault(fault->Code(), err);
  if (auto refusal = accounts::FindAccountFault(err)) {
    for (std::string_view code : kProfileRefusals) {
      if (refusal->Code() == code) return CodedFault(code, err);
    }
  }
  return apperr::New("internal.unavailable").Wrap(err);
}

}  // namespace kalvento::signin
