#pragma once

// Whether the showroom presentation of the program was asked for.

#include "internal/config/lookup.h"

namespace kalvento::showcase {

// True when KALVENTO_SHOWCASE_MODE, trimmed and lower-cased, is "1" or
// "true"; false for anything else and for an absent lookup. Never a problem.
bool Requested(const config::Lookup& lookup);

}  // namespace kalvento::showcase
