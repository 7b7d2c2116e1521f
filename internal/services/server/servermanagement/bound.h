#pragma once

// Which pharmacy this server serves. The server is bound to a pharmacy when
// its first workstation is enrolled (the binding record, written once and
// never removed); a demonstration server is bound from the start to the
// fixed demonstration installation. Every read also hands back, from the
// same transaction, the management configuration and the candidate pool,
// which the pairing service and the partner-data views go on with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/network/networkpairing/pool.h"
#include "internal/services/server/servermanagement/state.h"
#include "internal/store/store.h"

namespace kalvento::servermanagement {

// The binding record (kBindingID of "settings" in the
// platform scope), in the canonical record form.
inline constexpr std::int64_t kBindingSchema = 1;

struct BindingRecord {
  std::int64_t schema = kBindingSchema;
  std::string tenant{};
  std::string name{};
  std::string account_origin{};
  std::string language{};

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const BindingRecord&, const BindingRecord&) = default;
};

// A settings repository over a transaction's store, valid while the
// transaction's function runs.
repository::settings::Repository SettingsRepositoryOver(store::Store& tx);

// What a read of the binding sees beside the installation.
struct BoundState {
  Configuration configuration{};
  // With the version it was read at.
  networkpairing::PairingPool pool{};
};

struct BoundRead {
  // None while the server is unbound.
  std::optional<BoundInstallation> installation{};
  BoundState state{};
};

// The bound installation inside the caller's transaction. setup.incomplete
// while set-up is required; a demonstration server answers ReadDemoBound.
// Unbound (no binding record, the pool not marked bound, no candidate
// consumed) is no failure. Records that disagree or break their rules are
// internal.unavailable and are never repaired; store failures are passed on
// for the caller's mapping.
errs::Result<BoundRead> ReadBoundState(const ctx::Context& c, store::Store& tx);
// The demonstration branch: the set-up record must be a demonstration of the
// tenant "demo" in the configuration's language, the "demo" settings
// document must exist (its failure is passed on) and merge, and every
// candidate must belong to "demo".
errs::Result<BoundRead> ReadDemoBound(const ctx::Context& c, store::Store& tx,
                                      const Configuration& configuration);

struct LoadedInstallation {
  BoundInstallation installation{};
  bool bound = false;
};

// The bound installation read in one transaction; while unbound, bound is
// false and the installation empty. Without a repository or store
// internal.unavailable; every failure goes through SafePairingError.
errs::Result<LoadedInstallation> LoadBound(const ctx::Context& c, const ReadRepository* repository);
// The installation partner data belong to: the bound one, or before the
// first binding the staging scope with the discovered pharmacy's name and
// the configured language (bound false). Failures as for LoadBound.
errs::Result<LoadedInstallation> LoadData(const ctx::Context& c, const ReadRepository* repository);

// The pharmacy whose data the console's pages work on, with the binding's
// demonstration flag and tenant kept consistent: the context's end first;
// setup.incomplete while the server is unbound; internal.unavailable for a
// tenant that is invalid or the platform scope, for "demo" on a real
// binding and for a real tenant on a demonstration; LoadBound's failures.
errs::Result<tenant::ID> BoundOwner(const ctx::Context& c, const ReadRepository* repository);

}  // namespace kalvento::servermanagement
