#pragma once

// Helpers shared by this component's tests.

#include <string>
#include <utility>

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

}  // namespace kalvento::apperr::testing
