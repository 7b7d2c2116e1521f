#pragma once

// The shop mode an installation's start-up settings force.

#include <string_view>

#include "internal/integrations/shop/modes.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

// kNone for a blank text, kSimulated for "simulated", kPartnerAPI for
// "partner-api" (surrounding blanks ignored, case kept); anything else is
// refused with a message naming the text and the two valid words.
errs::Result<Mode> ForcedShopMode(std::string_view text);

}  // namespace kalvento::integrations::shop
