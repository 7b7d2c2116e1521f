#pragma once

// Small helpers the set-up sources share.

#include <string>
#include <string_view>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::setup::internal {

// The registered wire field of a name this component uses; a name missing
// from the registry is a programming error.
inline apperr::Field FieldCode(std::string_view name) {
  auto field = apperr::FieldByName(name);
  if (!field) throw errs::Panic("setup: field " + std::string(name) + " is not registered");
  return *field;
}

// validation.failed of the collected faults, or nothing.
inline errs::Result<void> Collected(const apperr::ValidationError& faults) {
  if (auto err = faults.Err()) return errs::Fail(*err);
  return {};
}

// The text without White_Space at either end.
inline std::string Trimmed(std::string_view text) { return std::string(textfold::TrimSpace(text)); }

}  // namespace kalvento::setup::internal
