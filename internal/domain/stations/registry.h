#pragma once

// The station table of each pharmacy and the lookup of the current
// workstation: the interfaces the store adapter fills, and the two small
// services over them. Neither service holds state beyond its construction.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/stations/station.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

// The station table of a tenant.
class Repository {
 public:
  virtual ~Repository() = default;

  // The stored stations by ascending position, then identifier text.
  virtual errs::Result<std::vector<Station>> List(const ctx::Context& ctx,
                                                  const tenant::ID& tenant) = 0;
  // In one store transaction: the draft resolved with ResolveOne against the
  // stored stations, stored in the place of the station with its identifier
  // or else last.
  virtual errs::Result<Station> Register(const ctx::Context& ctx, const tenant::ID& tenant,
                                         const Draft& draft) = 0;
  // In one store transaction: the stations stored with their list positions,
  // every other stored station removed.
  virtual errs::Result<void> Replace(const ctx::Context& ctx, const tenant::ID& tenant,
                                     std::span<const Station> stations) = 0;
};

// The running program's own identity.
struct WorkstationIdentity {
  StationID id{};
  std::string label{};
};

struct WorkstationState {
  Station station{};
};

class WorkstationRepository {
 public:
  virtual ~WorkstationRepository() = default;

  // The station bound to the identity; the first call registers the
  // identity as a station (its label, no room) and binds it.
  virtual errs::Result<WorkstationState> CurrentWorkstation(
      const ctx::Context& ctx, const tenant::ID& tenant, const WorkstationIdentity& identity) = 0;
};

// The station registry of the tenants.
class Manager {
 public:
  explicit Manager(std::shared_ptr<Repository> repository);

  // A bad tenant gives "stations: list: %w"; otherwise the repository's
  // answer.
  errs::Result<std::vector<Station>> List(const ctx::Context& ctx, const tenant::ID& tenant);
  // The name of the registered station with this id; empty when none is
  // registered, it has no name or the list cannot be read.
  std::string Label(const ctx::Context& ctx, const tenant::ID& tenant, std::string_view id);
  // A bad tenant gives "stations: register: %w".
  errs::Result<Station> Register(const ctx::Context& ctx, const tenant::ID& tenant,
                                 const Draft& draft);
  // A bad tenant gives "stations: save: %w"; the drafts are resolved with
  // ResolveStations (faults unchanged) and the table replaced.
  errs::Result<std::vector<Station>> SaveAll(const ctx::Context& ctx, const tenant::ID& tenant,
                                             std::span<const Draft> drafts);

 private:
  std::shared_ptr<Repository> repository_;
};

// The current-workstation lookup for one identity.
class Workstation {
 public:
  // A missing repository or an empty identity is a programming error
  // (throws errs::Panic).
  Workstation(std::shared_ptr<WorkstationRepository> repository, WorkstationIdentity identity);

  errs::Result<Station> Current(const ctx::Context& ctx, const tenant::ID& tenant);

 private:
  std::shared_ptr<WorkstationRepository> repository_;
  WorkstationIdentity identity_;
};

}  // namespace kalvento::domain::stations
