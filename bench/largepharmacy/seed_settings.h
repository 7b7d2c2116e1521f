#pragma once

// Settings of the seeded pharmacy that the benchmarks running the real
// server need (never shipped).

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/store.h"

namespace kalvento::bench::largepharmacy {

// Sets the pharmacy's data refresh interval (5 to 60 minutes) in its
// settings document, the patch checked and merged over the stored document
// as the server administration console's shared settings do, keeping every
// other member. The general settings patch drops that member, and an
// installation set up through the wizard has no console to write it.
errs::Result<void> SetDataRefreshInterval(const ctx::Context& c, store::Store& st,
                                          const tenant::ID& pharmacy, int minutes);

}  // namespace kalvento::bench::largepharmacy
