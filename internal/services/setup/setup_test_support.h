#pragma once

// What the set-up tests share: faults read as their codes and field lists.

#include <string>
#include <variant>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/apperr_test_support.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::setup::fixtures {

// The first fault's code, or a marker naming the plain error; "ok" for a
// successful result.
using apperr::testing::CodeOf;

// "field code" for each field fault of a validation.failed.
inline std::vector<std::string> FieldFaults(const errs::Error& err) {
  std::vector<std::string> out{};
  auto fault = apperr::From(err);
  if (!fault || !fault->params()) return out;
  const apperr::ParamValue* fields = fault->params()->Find("fields");
  if (fields == nullptr) return out;
  for (const apperr::FieldError& f : std::get<apperr::Fields>(*fields)) {
    out.push_back(f.field.String() + " " + std::string(f.code.String()));
  }
  return out;
}

template <class T>
std::vector<std::string> FieldFaultsOf(const errs::Result<T>& result) {
  return result ? std::vector<std::string>{} : FieldFaults(result.error());
}

}  // namespace kalvento::setup::fixtures
