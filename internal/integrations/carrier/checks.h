#pragma once

// The request checks the carrier connections share. They answer plain
// errors before anything is sent; the coordinator checks the same rules
// earlier with its own faults, so these guard only against callers that
// bypass it.

#include "internal/domain/shipping/model.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::carrier {

// Whether the request is for express: an ended context, an invalid tenant,
// a blank order, a weight outside 1..70000 g or a level that is neither
// standard nor express is refused.
errs::Result<bool> ClassifyRequest(const ctx::Context& ctx, const tenant::ID& tenant,
                                   const domain::shipping::CarrierRequest& request);
// ClassifyRequest, and an express request needs the recipient's address.
errs::Result<bool> CheckRequest(const ctx::Context& ctx, const tenant::ID& tenant,
                                const domain::shipping::CarrierRequest& request);

}  // namespace kalvento::integrations::carrier
