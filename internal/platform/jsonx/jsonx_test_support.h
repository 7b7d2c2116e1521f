#pragma once

// Helpers shared by this component's tests.

#include <stdexcept>

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/reader.h"

namespace kalvento::jsonx::testing {

// The decoding fault in err's chain; throws when there is none, so a test
// that expected one fails loudly.
inline const DecodeError& ErrorOf(const errs::Error& err) {
  const DecodeError* e = AsDecodeError(err);
  if (e == nullptr) throw std::runtime_error("not a DecodeError: " + err.Message());
  return *e;
}

}  // namespace kalvento::jsonx::testing
