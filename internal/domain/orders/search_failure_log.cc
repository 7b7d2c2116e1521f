/*
 * Writes the warning for a failed order search; with a logger bound it has the parameters of
 * SearchJobs::FailureHook.
 */
#include "internal/domain/orders/search_failure_log.h"

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::orders {

void LogSearchFailure(const logx::Logger& log, const tenant::ID& tenant, const JobID& job,
                      const errs::Error& err) {
  // SearchJobs::Fail also hands an empty error to its hook.
  if (!err) return;
  const auto fault = apperr::From(err);
  const std::string code = fault ? std::string(fault->code().String()) : "unclassified";
  log.Warn("order search failed", "code", code, "tenant", tenant.String(), "jobId", job, "cause",
           err.Message());
}

}  // namespace kalvento::domain::orders
