#pragma once

// Three small helpers of the runtime: identifier minting, the host name
// reported to the account service and the failure of server-only work on a
// workstation. What keeps a demonstration apart, its seeding and its drawn
// prescriptions are demoseed's.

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

namespace kalvento::app::runtime {

inline const errs::Error kErrNetworkRuntime = errs::New(
    "This operation requires Kalvento Server. Use the Server application or connect the Desktop "
    "client to an approved Server.");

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
