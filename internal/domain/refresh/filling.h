#pragma once

// A refresh whose only shortfall is that the shop's reservation set is still
// being read: on a new pharmacy, or after many new orders, the pass reads a
// bounded number of order details at a time, so several passes fill the set.
// That is progress to report, not a failure to warn about.

#include <cstdint>
#include <optional>

#include "internal/platform/errs/errs.h"

namespace kalvento::domain::refresh {

struct FillingProgress {
  // The reservations held so far and in all, when the shop said; 0 and 0
  // when it did not.
  std::int64_t held = 0;
  std::int64_t total = 0;
};

// The progress when every failure joined or wrapped in err is
// data.reservations_incomplete; nothing when err is absent or holds any
// other failure.
std::optional<FillingProgress> StillFilling(const errs::Error& err);

}  // namespace kalvento::domain::refresh
