#pragma once

// What keeps a demonstration apart from a real pharmacy: a demonstration
// never opens a pharmacy that was set up for real, and runs every foreign
// system nobody configured as its simulation.

#include "internal/kernel/config/config.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/startup/config.h"

namespace kalvento::setup {
class Repository;
}

namespace kalvento::demoseed {

// Refuses to run a demonstration over a pharmacy that was set up for real;
// nothing to check unless the configuration asks for a demonstration. A
// fresh installation (set-up still required) may become one.
errs::Result<void> RefuseADemonstrationOnAPharmacy(const ctx::Context& c,
                                                   const setup::Repository* setup,
                                                   const app::startup::Config& config);

// The set-up record's demonstration flag; false without a repository.
errs::Result<bool> DemonstrationMark(const setup::Repository* setup);

// For a demonstration every unconfigured foreign system becomes its
// simulation; configured ones and everything outside a demonstration stay.
config::Integrations SeamsOf(bool demo, config::Integrations settings);

}  // namespace kalvento::demoseed
