#pragma once

// A weighing failure as the fault a client is answered with.

#include "internal/platform/errs/errs.h"

namespace kalvento::domain::weighing {

// A fault unchanged; the capture binding conflict authz.forbidden; a missing
// receipt document.not_found; no receipt store, release signer or payload
// renderer internal.unavailable; a weighing fault with its identifying
// parameters (an unregistered one as internal.error); anything else
// unchanged. The failure stays the cause.
errs::Error WeighingFault(const errs::Error& err);

}  // namespace kalvento::domain::weighing
