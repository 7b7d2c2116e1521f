#pragma once

// The pharmacy's logo, named by URL in its settings: the production fetch of
// that image and the fault the logo routes answer for a failed fetch.

#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/imagefetch/imagefetch.h"

namespace kalvento::app::pharmacylogo {

// One fetch through a guarded client with the production defaults: the
// system resolver, public addresses only and the system's trusted roots.
errs::Result<imagefetch::Image> ProductionLogoFetcher(const ctx::Context& c, std::string_view url);

// The fault for a failed logo fetch or refresh (absent for an absent error):
// an image of a refused type or with bytes that do not match it is
// validation.malformed of "pharmacy.logoUrl", an image that was not served
// partner.unreachable, both keeping the cause. Any other fault passes by its
// code alone, so that its parameters and cause stay inside; everything else,
// transport failures included, is partner.unreachable without cause.
errs::Error LogoFault(const errs::Error& err);

}  // namespace kalvento::app::pharmacylogo
