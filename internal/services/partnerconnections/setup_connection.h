#pragma once

// The partner connection an installation was set up with: per pharmacy the
// shop configuration and the dashboard account out of the pharmacy's
// settings document, whether the installation runs in demonstration mode,
// the pharmacy it is bound to, and on a server installation before its
// first binding the staging scope's settings, built from the server's own
// management state. Also the rules by which start-up settings override
// the set-up record: all or nothing.
//
// The connection keeps no state: every call reads the identity (cached by
// its source) and the settings document afresh, so an edited settings
// document reaches the next binding of the shop. Any number of tasks may
// use it at once.

#include <memory>
#include <optional>

#include "internal/domain/settings/settings.h"
#include "internal/integrations/shop/modes.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/kernel/config/config.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/server/serverinstallation/installation_identity.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/services/server/servermanagement/state.h"

namespace kalvento::setup {
class Repository;
}
namespace kalvento::repository::settings {
class Repository;
}

namespace kalvento::services::partnerconnections {

// The read side of the server's management state that the connection
// needs on a server installation.
class ServerManagementReader {
 public:
  virtual ~ServerManagementReader() = default;
  // The installation partner data belong to: the bound one, or before the
  // first binding the staging scope (bound false).
  virtual errs::Result<servermanagement::LoadedInstallation> LoadData(const ctx::Context& c) = 0;
  // The completed management state; setup.incomplete while set-up is due.
  virtual errs::Result<servermanagement::Configuration> Load(const ctx::Context& c) = 0;
};

// The reader over the server-management read repository.
std::shared_ptr<ServerManagementReader> ServerManagementOf(
    std::shared_ptr<const servermanagement::ReadRepository> repository);

// The pharmacy's decoded settings and whether it is in demonstration. The
// partner API key they hold is wiped with them (every copy included).
struct SetupSettings {
  domain::settings::Settings settings{};
  bool demo = false;
  ~SetupSettings();
};

// The shop configuration of a pharmacy's "vododedi" settings: its switch,
// base URL, key, catalogue path and history window (negative days read as
// 0); the source "partner-api" forces the partner API, "demo" the
// simulated shop, any other forces nothing.
integrations::shop::Config ShopConfigOf(const domain::settings::Vododedi& vododedi);

struct SetupConnectionParts {
  // The first-run set-up record.
  std::shared_ptr<const setup::Repository> repo{};
  // Which pharmacy the installation serves; native when the installation
  // is managed by server management.
  std::shared_ptr<app::installation::InstallationIdentitySource> identity{};
  // The pharmacies' settings documents.
  std::shared_ptr<repository::settings::Repository> settings{};
  // The management state of a native installation.
  std::shared_ptr<ServerManagementReader> management{};
};

class SetupConnection final : public integrations::telemedicine::CredentialSource {
 public:
  explicit SetupConnection(SetupConnectionParts parts) : parts_(std::move(parts)) {}

  // Whether the installation is managed by server management.
  bool Native() const { return parts_.identity != nullptr && parts_.identity->native(); }
  bool HasRepository() const { return parts_.repo != nullptr; }
  const SetupConnectionParts& parts() const { return parts_; }

  // The pharmacy the set-up record names; none while there is no identity.
  // An identity without a pharmacy is internal.unavailable.
  errs::Result<std::optional<tenant::ID>> BoundPharmacy(const ctx::Context& c) const;

  // The pharmacy's shop configuration: in demonstration the simulated shop
  // and nothing else; on a native installation only the "partner-api"
  // source (otherwise internal.unavailable); else the settings' connection.
  // The HTTP client is left to the shop pool, which gives every opened
  // shop the guarded partner client with its 15-s limit.
  errs::Result<integrations::shop::Config> Shop(const ctx::Context& c,
                                                const tenant::ID& pharmacy) const;

  // The dashboard account of the settings' "interim" members; empty in
  // demonstration.
  errs::Result<integrations::telemedicine::Credentials> TelemedicineCredentials(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

  // The installation's demonstration switch.
  errs::Result<bool> Demo(const ctx::Context& c) const;

  // The settings of the staging scope; authz.forbidden outside a native
  // installation that is not bound yet.
  errs::Result<SetupSettings> StagedSettings(const ctx::Context& c) const;

 private:
  errs::Result<SetupSettings> Load(const ctx::Context& c, const tenant::ID& pharmacy) const;

  const SetupConnectionParts parts_;
};

// Whether the set-up record owns the shop connection: the shop is not
// switched off and none of its start-up settings is given.
bool SetupOwnsShop(const config::ShopConfig& shop);
// Whether the set-up record owns the dashboard connection: none of its
// start-up settings is given.
bool SetupOwnsTelemedicine(const config::TelemedicineConfig& telemedicine);

// Start-up settings override the set-up record only whole: the set-up's
// own connection, an explicit simulation, or every setting together with
// the pharmacy.
errs::Result<void> ValidateSetupShopOverride(const tenant::ID& pharmacy,
                                             const config::ShopConfig& shop);
errs::Result<void> ValidateSetupTelemedicineOverride(
    const tenant::ID& pharmacy, const config::TelemedicineConfig& telemedicine);

}  // namespace kalvento::services::partnerconnections
