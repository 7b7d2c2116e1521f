#pragma once

// What keeps a demonstration apart from a real pharmacy, and three small
// helpers of the runtime: identifier minting, the host name reported to the
// account service and the failure of server-only work on a workstation.
// The demonstration's seeding and its drawn prescriptions are demoseed's.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/batchproduction/stores.h"
#include "internal/domain/consumables/service.h"
#include "internal/domain/products/service.h"
#include "internal/domain/weighing/record.h"
#include "internal/kernel/config/config.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/startup/config.h"
#include "internal/store/store.h"

namespace kalvento::setup {
class Repository;
}

namespace kalvento::app::runtime {

inline const errs::Error kErrNetworkRuntime = errs::New(
    "This operation requires Kalvento Server. Use the Server application or connect the Desktop "
    "client to an approved Server.");

// Refuses to run a demonstration over a pharmacy that was set up for real;
// nothing to check unless the configuration asks for a demonstration. A
// fresh installation (set-up still required) may become one.
errs::Result<void> RefuseADemonstrationOnAPharmacy(const ctx::Context& c,
                                                   const setup::Repository* setup,
                                                   const startup::Config& config);

// The set-up record's demonstration flag; false without a repository.
errs::Result<bool> DemonstrationMark(const setup::Repository* setup);

// For a demonstration every unconfigured foreign system becomes its
// simulation; configured ones and everything outside a demonstration stay.
config::Integrations SeamsOf(bool demo, config::Integrations settings);

// 32 lower-case hexadecimal digits of 16 secure random bytes.
std::string MintIdentifier();
// The same, for lock and lease holders that take a fallible minter; it
// never fails.
errs::Result<std::string> MintLeaseID();

// The host name the account service is told: empty when the source fails,
// or when the trimmed name is longer than 255 bytes or holds a control
// character.
using HostnameSource = std::function<errs::Result<std::string>()>;
std::string ReportedHostname(const HostnameSource& source);
// The system's host name.
errs::Result<std::string> SystemHostname();

}  // namespace kalvento::app::runtime
