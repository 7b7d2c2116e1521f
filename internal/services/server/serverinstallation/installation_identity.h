#pragma once

// Which pharmacy this installation serves. A native server reads its
// binding to a pharmacy; any other installation reads the first-run set-up
// record. An installation that is not set up has no identity (not a
// failure), and once a native binding was accepted in this process a
// different one is refused until the process restarts.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/setup/repository.h"
#include "internal/services/setup/state.h"

namespace kalvento::app::installation {

struct InstallationIdentity {
  tenant::ID tenant;
  std::string name;
  std::string account_origin;
  std::string reserved_instance_id;  // empty for a native binding
  std::string language;
  bool demo = false;
  friend bool operator==(const InstallationIdentity&, const InstallationIdentity&) = default;
};

// The pharmacy a native server is bound to; the pairing records fill it.
struct BoundInstallation {
  tenant::ID tenant;
  std::string name;
  std::string account_origin;
  std::string language;
  bool demo = false;
  bool bound = false;
};

class BoundReader {
 public:
  virtual ~BoundReader() = default;
  virtual errs::Result<BoundInstallation> LoadBound(const ctx::Context& c) = 0;
};

struct FoundIdentity {
  InstallationIdentity identity;
  bool found = false;
};

class InstallationIdentitySource final : public setup::SetupState {
 public:
  // Reads the set-up record through a copy of the repository (sharing the
  // original's memo); without one there is never an identity.
  explicit InstallationIdentitySource(const setup::Repository* legacy)
      : legacy_(legacy ? std::optional<setup::Repository>(*legacy) : std::nullopt) {}
  // Reads the native binding.
  explicit InstallationIdentitySource(std::shared_ptr<BoundReader> bound)
      : native_(true), bound_(std::move(bound)) {}

  errs::Result<FoundIdentity> Load(const ctx::Context& c);
  // True when no identity is found.
  errs::Result<bool> Required(const ctx::Context& c) override;
  // The identity's language; empty without one or on failure.
  std::string Language(const ctx::Context& c);
  // Whether the installation is managed by server management.
  bool native() const { return native_; }
  // A native installation that accepted nothing yet and whose binding
  // answers, without error, that no pharmacy is bound.
  bool HealthyUnbound(const ctx::Context& c);

 private:
  sync::Mutex mu_;
  std::optional<InstallationIdentity> accepted_ KV_GUARDED_BY(mu_);
  std::optional<setup::Repository> legacy_;
  bool native_ = false;
  std::shared_ptr<BoundReader> bound_;
};

}  // namespace kalvento::app::installation
