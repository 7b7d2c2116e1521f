/*
 * Builds the callable that decides whether an order's status may change: it parses the number,
 * fetches the newest revision, asks the setting, and leaves the verdict to the domain's check of
 * that record.
 */
#include "internal/repository/weighing/release_guard.h"

#include <utility>

#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/values.h"

namespace kalvento::repository::weighing {

namespace wg = domain::weighing;

domain::orders::ReleaseGuard ReleaseGuardOver(std::shared_ptr<wg::ProtocolRepository> protocols,
                                              BlockOnDeviation block) {
  return [protocols = std::move(protocols), block = std::move(block)](
             const ctx::Context& c, const tenant::ID& tenant,
             const domain::orders::OrderNumber& number) -> errs::Result<void> {
    // A number the journal cannot hold has no protocol to check.
    errs::Result<wg::OrderNumber> order = wg::ParseOrderNumber(number.String());
    if (!order) return {};
    errs::Result<wg::Record> latest = protocols->Latest(c, tenant, *order);
    if (!latest) {
      if (errs::Is(latest.error(), wg::kErrNoProtocolRecord)) return {};
      return errs::Fail(latest.error());
    }
    // Blocking is the starting value, so a null setting keeps the strict rule. A setting that
    // fails ends the check with its error, even for a record within tolerance.
    bool blocks = true;
    if (block) {
      KV_ASSIGN_OR_RETURN(blocks, block(c, tenant));
    }
    return wg::CheckStatusChange(!blocks, *latest);
  };
}

}  // namespace kalvento::repository::weighing
