#include "app/wiring/release_parts.h"

#include <utility>

#include "internal/accounts/client.h"
#include "internal/httpapi/qes_station_routes.h"
#include "internal/integrations/release/approver.h"
#include "internal/integrations/release/open.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::app::wiring {

namespace release = integrations::release;

errs::Result<release::Identity> SignInRegistry::Reauthenticate(const ctx::Context& c,
                                                               const release::Request& request) {
  KV_ASSIGN_OR_RETURN(
      const accounts::Identity identity,
      source_->Reauthenticate(
          c, accounts::Reauthentication{.pharmacy_id = std::string(request.tenant.String()),
                                        .user_id = request.user_id,
                                        .password = ossl::SecretBytes(request.password)}));
  return release::Identity{.user_id = identity.user_id,
                           .username = identity.username,
                           .display_name = identity.display_name,
                           .role = identity.role,
                           .pharmacy_id = identity.pharmacy_id,
                           .active = identity.active};
}

std::optional<release::Identity> SignedInAccounts::Session(std::string_view activity_key) const {
  if (activity_key.empty()) return std::nullopt;
  const std::optional<accounts::Account> account = sessions_->Account(activity_key);
  if (!account) return std::nullopt;
  // The profile is held with the session; reading it asks nobody.
  errs::Result<signin::AccountState> state = sessions_->Check(ctx::Background(), activity_key);
  if (!state) return std::nullopt;
  return release::Identity{.user_id = account->user_id,
                           .username = account->username,
                           .display_name = state->profile.user.display_name,
                           .role = account->role,
                           .pharmacy_id = account->pharmacy_id,
                           .active = true};
}

errs::Result<httpapi::ReleaseAuthority> ReleaseAuthorityOver(
    std::shared_ptr<signin::AccountSource> sign_in,
    std::shared_ptr<signin::AccountSessionService> sessions, auth::Throttle approvals) {
  httpapi::ReleaseAuthority authority;
  authority.approvals = std::move(approvals);
  if (sign_in) {
    KV_ASSIGN_OR_RETURN(
        authority.reauth,
        release::NewAuthenticator(std::make_shared<SignInRegistry>(std::move(sign_in))));
  }
  if (sessions) {
    KV_ASSIGN_OR_RETURN(
        authority.identify,
        release::NewIdentifier(std::make_shared<const SignedInAccounts>(std::move(sessions))));
  }
  return authority;
}

errs::Result<httpapi::QESSigning> QESSigningOver(std::shared_ptr<const release::Signer> signer,
                                                 std::shared_ptr<const release::TrustStore> trust) {
  auto check = std::make_shared<const release::TrustedValueCheck>(signer, /*simulated=*/false,
                                                                  std::move(trust));
  KV_ASSIGN_OR_RETURN(
      std::shared_ptr<const domain::qes::Handshake> handshake,
      domain::qes::NewHandshake(std::move(signer), {domain::qes::WithSignatureCheck(check)}));
  auto issued = std::make_shared<httpapi::QESIssuedPayloads>(handshake->TTL(), clock::Now);
  return httpapi::QESSigning{.handshake = std::move(handshake), .issued = std::move(issued)};
}

}  // namespace kalvento::app::wiring
