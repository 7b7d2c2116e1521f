#include "internal/repository/prescriptions/lease.h"

namespace kalvento::repository::prescriptions {

domain::prescriptions::LeaseRun StoreLease::RunExclusive(
    const ctx::Context& c, const tenant::ID& tenant, std::string_view name,
    const domain::prescriptions::LeaseOperation& op) {
  const store::lease::RunOutcome out = leases_.RunExclusive(c, tenant, name, op);
  return {.ran = out.ran, .err = out.err};
}

}  // namespace kalvento::repository::prescriptions
