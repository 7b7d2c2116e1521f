#pragma once

// What the crypto tests share.

#include "internal/kernel/tenant/tenant.h"

namespace kalvento::crypto::fixtures {

inline const tenant::ID kNord = tenant::MustParse("nord");
inline const tenant::ID kSued = tenant::MustParse("sued");

}  // namespace kalvento::crypto::fixtures
