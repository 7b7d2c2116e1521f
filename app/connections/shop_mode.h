#pragma once

// The shop mode an installation's start-up settings force.

#include <string_view>

#include "app/connections/namespaces.h"
#include "internal/integrations/shop/modes.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::app::connections {

// kNone for a blank text, kSimulated for "simulated", kPartnerAPI for
// "partner-api" (surrounding blanks ignored, case kept); anything else is
// refused with a message naming the text and the two valid words.
errs::Result<shop::Mode> ForcedShopMode(std::string_view text);

}  // namespace kalvento::app::connections
