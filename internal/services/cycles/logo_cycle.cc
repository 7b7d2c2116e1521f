#include "internal/services/cycles/logo_cycle.h"

#include <utility>
#include <vector>

namespace kalvento::cycles {
namespace {

FreshnessCycleOptions Anchored(const LogoCycleSources& integrations, const logx::Logger& log) {
  FreshnessCycleOptions o;
  o.interval = kLogoCycleInterval;
  o.timeout = kLogoPassTimeout;
  o.start_to_start = true;
  o.start_immediately = false;
  o.now = integrations.now;
  o.timer = integrations.timer;
  o.log = log;
  return o;
}

}  // namespace

std::optional<FreshnessCycleOptions> PharmacyLogoCycleOptions(
    const LogoCycleSources& integrations, const logx::Logger& log,
    std::shared_ptr<::kalvento::pharmacylogo::LogoKeeper> keeper) {
  if (integrations.master_data && integrations.data_pharmacies) {
    FreshnessCycleOptions o = Anchored(integrations, log);
    o.pharmacies = integrations.data_pharmacies;
    o.refresh = [master = integrations.master_data](const ctx::Context& c,
                                                    const tenant::ID& tenant) {
      return master->EnsureLogo(c, tenant);
    };
    return o;
  }
  const auto& installation = integrations.pharmacies;
  if (!keeper || !installation || integrations.demo || !installation->Named()) {
    return std::nullopt;
  }
  FreshnessCycleOptions o = Anchored(integrations, log);
  o.pharmacies = [installation](const ctx::Context& c) -> errs::Result<std::vector<tenant::ID>> {
    auto current = installation->Current(c);
    if (!current) {
      // An installation not yet bound to its pharmacy has no logo to keep.
      if (errs::Is(current.error(), app::installation::kErrNoPharmacy)) {
        return std::vector<tenant::ID>{};
      }
      return errs::Fail(current.error());
    }
    return std::vector<tenant::ID>{*std::move(current)};
  };
  o.refresh = [keeper, gate = integrations.gate](const ctx::Context& c,
                                                 const tenant::ID& tenant) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(servermanagement::ReleaseFunc release,
                        servermanagement::Read(gate.get(), c));
    const servermanagement::GateHold hold(std::move(release));
    return keeper->EnsureCurrent(c, tenant);
  };
  return o;
}

std::unique_ptr<FreshnessCycle> BuildPharmacyLogoCycle(
    const LogoCycleSources& integrations, const logx::Logger& log,
    std::shared_ptr<::kalvento::pharmacylogo::LogoKeeper> keeper) {
  auto options = PharmacyLogoCycleOptions(integrations, log, std::move(keeper));
  if (!options) return nullptr;
  return FreshnessCycle::New(*std::move(options));
}

}  // namespace kalvento::cycles
