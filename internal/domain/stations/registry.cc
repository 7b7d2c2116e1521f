#include "internal/domain/stations/registry.h"

#include <utility>

namespace kalvento::domain::stations {

Manager::Manager(std::shared_ptr<Repository> repository) : repository_(std::move(repository)) {}

errs::Result<std::vector<Station>> Manager::List(const ctx::Context& ctx,
                                                 const tenant::ID& tenant) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Errorf("stations: list: %w", valid.error()));
  }
  return repository_->List(ctx, tenant);
}

std::string Manager::Label(const ctx::Context& ctx, const tenant::ID& tenant, std::string_view id) {
  errs::Result<std::vector<Station>> stations = List(ctx, tenant);
  if (!stations) return "";
  for (const Station& station : *stations) {
    if (station.id.String() == id) return station.label;
  }
  return "";
}

errs::Result<Station> Manager::Register(const ctx::Context& ctx, const tenant::ID& tenant,
                                        const Draft& draft) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Errorf("stations: register: %w", valid.error()));
  }
  return repository_->Register(ctx, tenant, draft);
}

errs::Result<std::vector<Station>> Manager::SaveAll(const ctx::Context& ctx,
                                                    const tenant::ID& tenant,
                                                    std::span<const Draft> drafts) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Errorf("stations: save: %w", valid.error()));
  }
  KV_ASSIGN_OR_RETURN(std::vector<Station> stations, ResolveStations(drafts));
  KV_TRY(repository_->Replace(ctx, tenant, stations));
  return stations;
}

Workstation::Workstation(std::shared_ptr<WorkstationRepository> repository,
                         WorkstationIdentity identity)
    : repository_(std::move(repository)), identity_(std::move(identity)) {
  if (!repository_ || identity_.id.IsZero()) {
    throw errs::Panic("stations: workstation requires a repository and runtime identity");
  }
}

errs::Result<Station> Workstation::Current(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(WorkstationState state,
                      repository_->CurrentWorkstation(ctx, tenant, identity_));
  return std::move(state.station);
}

}  // namespace kalvento::domain::stations
