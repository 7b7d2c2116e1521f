#pragma once

// This workstation's station in each pharmacy: the identity of this
// computer and data directory, bound to a station of the stations table on
// first use. Only the desktop deployment has one; a server has none.

#include <memory>

#include "internal/domain/stations/binding.h"
#include "internal/domain/stations/registry.h"
#include "internal/kernel/config/config.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/workstation/identity.h"
#include "internal/store/store.h"

namespace kalvento::repository::readcache {
class Cache;
}  // namespace kalvento::repository::readcache

namespace kalvento::app::workstation {

// The identity's names, as the composition root and its tests call them.
using ::kalvento::workstation::kErrNoSystemIdentity;
using ::kalvento::workstation::OSIdentitySource;
using ::kalvento::workstation::OSInstallationID;
using ::kalvento::workstation::RuntimeWorkstationID;

// Nothing for a deployment other than "desktop" (no seed is ever made
// there). Otherwise the OS identity from `source` (OSInstallationID when
// empty; its failure wrapped as "workstation: read OS identity: %w"), the
// workstation id of the data directory (its errors returned), the host
// name as the station's label (empty when it cannot be read), over the
// stations repository of the store and the read cache st is layered over
// (null: none).
errs::Result<std::shared_ptr<domain::stations::Workstation>> OpenWorkstation(
    std::shared_ptr<store::Store> st, repository::readcache::Cache* read_cache,
    const OSIdentitySource& source, const config::Config& config);

// The workstation as the trusted-workstation step of the API asks it; a
// missing workstation gives none.
std::shared_ptr<domain::stations::WorkstationBinding> BindingOf(
    std::shared_ptr<domain::stations::Workstation> workstation);

}  // namespace kalvento::app::workstation
