/*
 * Turns the release settings into opened adapters. The files are read first, then the registry is
 * chosen from the accounts found, and release::Open receives everything together. The approves
 * flag travels beside the adapters into the result, so the caller can announce whether a password
 * approval is possible at all.
 */
#include "app/wiring/release_open.h"

#include <string>
#include <utility>

#include "app/wiring/release_parts.h"
#include "internal/integrations/release/accounts_file.h"
#include "internal/integrations/release/card_check.h"
#include "internal/kernel/config/secret_file.h"
#include "internal/services/signin/release_accounts.h"
#include "internal/services/signin/source.h"

namespace kalvento::app::wiring {

namespace release = ::kalvento::integrations::release;

errs::Result<ReleaseRegistryChoice> ReleaseRegistry(
    const std::vector<release::SimulatedAccount>& accounts,
    std::shared_ptr<signin::AccountSource> reauth) {
  // One account in the file is enough to leave reauth unused. If the list is refused, for example
  // for a shared user id, the error is returned and the account service is not tried instead.
  if (!accounts.empty()) {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<release::SimulatedRegistry> registry,
                        release::NewSimulatedRegistry(accounts));
    return ReleaseRegistryChoice{.registry = std::move(registry), .approves = true};
  }
  if (reauth != nullptr) {
    return ReleaseRegistryChoice{
        .registry = std::make_shared<signin::ApproverRegistry>(std::move(reauth)),
        .approves = true};
  }
  // An empty registry stands in for a null pointer, so a password is answered with a refusal.
  KV_ASSIGN_OR_RETURN(std::shared_ptr<release::SimulatedRegistry> nobody,
                      release::NewSimulatedRegistry({}));
  return ReleaseRegistryChoice{.registry = std::move(nobody), .approves = false};
}

errs::Result<OpenedRelease> OpenRelease(const ReleaseInputs& in) {
  const config::ReleaseConfig& settings = in.settings;
  KV_ASSIGN_OR_RETURN(const std::vector<release::SimulatedAccount> accounts,
                      release::ReadReleaseAccounts(settings.accounts_file));
  // The setting's name is passed along so that the error can tell the administrator which file to
  // correct.
  KV_ASSIGN_OR_RETURN(ossl::SecretBytes token,
                      config::ReadSecretFile(settings.agent_token_file, kReleaseAgentTokenSetting));
  KV_ASSIGN_OR_RETURN(ReleaseRegistryChoice choice, ReleaseRegistry(accounts, in.reauth));
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const release::TrustStore> trust,
                      release::TrustStore::Load(settings.qes_trust_file));
  KV_ASSIGN_OR_RETURN(release::Adapters adapters,
                      release::Open(settings.qes_disabled, settings.agent_url, std::move(token),
                                    settings.card_reader_verified, in.demonstration, in.now,
                                    in.station_key, std::move(choice.registry), std::move(trust)));
  // Only choice.registry was moved from above, so the flag is still valid here.
  return OpenedRelease{.adapters = std::move(adapters), .approves = choice.approves};
}

}  // namespace kalvento::app::wiring
