#pragma once

// The rules of document writes and listings that hold whatever the
// statements look like.

#include <cstdint>

#include "internal/platform/errs/errs.h"

namespace kalvento::store::postgres::internal {

// Records of a list page without a limit, and at most of FindByIndex.
inline constexpr int kDefaultPageSize = 100;
inline constexpr int kFindLimit = 100;

// The expected-version rule of Put: whether a write expecting `expected` may
// go ahead when the document exists at `stored` (or not at all).
errs::Result<void> CheckVersion(std::int64_t expected, std::int64_t stored, bool exists);

}  // namespace kalvento::store::postgres::internal
