#pragma once

// The line a failed background order search leaves in the process log.

#include "internal/domain/orders/search_jobs.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::domain::orders {

// WARN "order search failed" with the fault's code ("unclassified" for an
// error that is no fault), the tenant, the job's id and the error's text;
// nothing without an error.
void LogSearchFailure(const logx::Logger& log, const tenant::ID& tenant, const JobID& job,
                      const errs::Error& err);

}  // namespace kalvento::domain::orders
