#pragma once

// The fault values of the snapshot repository, tested by identity through
// the wrapping that adds the detail.

#include "internal/platform/errs/errs.h"

namespace kalvento::repository::foreigncache {

// No snapshot of that kind is stored yet; callers read it as an empty cache.
inline const errs::Error kErrCold = errs::New("foreign cache: cold");
// A key outside the eight kinds, or a key named twice in one delete batch.
inline const errs::Error kErrInvalidKey = errs::New("foreign cache: invalid key");
// A snapshot that cannot be stored, or a replace batch that is empty or names
// a key twice.
inline const errs::Error kErrInvalidSnapshot = errs::New("foreign cache: invalid snapshot");
// The all-zero source digest.
inline const errs::Error kErrInvalidSource = errs::New("foreign cache: invalid source");

}  // namespace kalvento::repository::foreigncache
