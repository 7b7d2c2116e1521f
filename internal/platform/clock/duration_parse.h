#pragma once

// Reading durations written the way the system's settings write them:
// "15m", "1h30m", "1.5s", "-2m", "300ms".

#include <chrono>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::clock {

// Parses an optional sign followed by one or more decimal numbers, each with
// an optional fraction and a unit: "ns", "us", "µs" (U+00B5), "μs" (U+03BC),
// "ms", "s", "m" or "h" ("1h15m30.5s", "-1.5h", ".5s", "1.s"). "0" alone
// (with or without sign) is zero; every other number needs a unit. Values
// beyond the nanosecond range are refused. Failures:
//   clock: invalid duration "x"
//   clock: missing unit in duration "x"
//   clock: unknown unit "d" in duration "x"
// with the text quoted, bytes below 0x20 or above 0x7E written as \xNN.
errs::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace kalvento::clock
