#pragma once

// Helpers shared by the tests of this component and of the code over its faults.

#include <string>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::apperr::testing {

// The message of the errs::Panic that fn throws, or "<no panic>".
template <class Fn>
std::string PanicMessage(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (const errs::Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

// The first fault's code of an error; "<no fault: message>" for an error
// that carries none.
inline std::string CodeOf(const errs::Error& err) {
  auto fault = From(err);
  return fault ? std::string(fault->code().String()) : "<no fault: " + err.Message() + ">";
}
// The first fault's code of a failed result; "ok" for success.
template <class T>
std::string CodeOf(const errs::Result<T>& result) {
  return result ? "ok" : CodeOf(result.error());
}

}  // namespace kalvento::apperr::testing
