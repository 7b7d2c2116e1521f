#include "internal/services/server/serverinstallation/installation_pharmacies.h"

namespace kalvento::app::installation {

errs::Result<tenant::ID> InstallationPharmacies::Current(const ctx::Context& c) const {
  const bool resolve_first = authoritative_ || configured_.IsZero();
  if (resolve_first && resolve_) {
    KV_ASSIGN_OR_RETURN(std::optional<tenant::ID> bound, resolve_(c));
    if (bound && !bound->IsZero()) return *bound;
  }
  if (!configured_.IsZero()) return configured_;
  return errs::Fail(kErrNoPharmacy);
}

errs::Result<std::vector<tenant::ID>> InstallationPharmacies::Pharmacies(
    const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(tenant::ID current, Current(c));
  return std::vector<tenant::ID>{std::move(current)};
}

}  // namespace kalvento::app::installation
