#pragma once

// The release of one runtime, opened from its settings: the approver
// accounts of the release accounts file, the signature agent's token, the
// credential registry every password approval is checked against, and the
// release adapters over them.

#include <memory>
#include <string_view>
#include <vector>

#include "internal/integrations/release/open.h"
#include "internal/integrations/release/registry.h"
#include "internal/integrations/release/simulated_registry.h"
#include "internal/kernel/config/config.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::signin {
class AccountSource;
}

namespace kalvento::app::wiring {

inline constexpr std::string_view kReleaseAgentTokenSetting = "KALVENTO_RELEASE_AGENT_TOKEN_FILE";

struct ReleaseRegistryChoice {
  std::shared_ptr<::kalvento::integrations::release::Registry> registry{};
  // Somebody can approve a release.
  bool approves = false;
};

// Accounts of the file come first; without them the account service's
// re-authentication through sign-in; without that a registry that knows
// nobody, so that nobody approves.
errs::Result<ReleaseRegistryChoice> ReleaseRegistry(
    const std::vector<::kalvento::integrations::release::SimulatedAccount>& accounts,
    std::shared_ptr<signin::AccountSource> reauth);

struct ReleaseInputs {
  config::ReleaseConfig settings{};
  // The simulated card serves only a demonstration.
  bool demonstration = false;
  clock::NowFunc now{};
  // The installation's release key; read while opening, never kept.
  std::string_view station_key{};
  // The sign-in service's re-authentication; optional.
  std::shared_ptr<signin::AccountSource> reauth{};
};

struct OpenedRelease {
  ::kalvento::integrations::release::Adapters adapters{};
  bool approves = false;
};

// The accounts, the agent token, the registry, the card authorities and the
// adapters, in this order; the first failure is returned.
errs::Result<OpenedRelease> OpenRelease(const ReleaseInputs& in);

}  // namespace kalvento::app::wiring
