/*
 * Assembles what the release endpoints need to confirm who approves. A release authority is either
 * built over the sign-in service and its sessions, or taken from release adapters that are already
 * open. The qualified station combines an identifier over the sessions with a signing handshake,
 * and it stays empty when its parts are missing.
 */
#include "app/wiring/release_parts.h"

#include <utility>

#include "internal/httpapi/releases/release_authority.h"
#include "internal/integrations/release/approver.h"
#include "internal/integrations/release/errors.h"
#include "internal/integrations/release/open.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/signin/release_accounts.h"

namespace kalvento::app::wiring {

namespace release = integrations::release;

errs::Result<httpapi::releases::ReleaseAuthority> ReleaseAuthorityOver(
    std::shared_ptr<signin::AccountSource> sign_in,
    std::shared_ptr<signin::AccountSessionService> sessions, auth::Throttle approvals) {
  httpapi::releases::ReleaseAuthority authority;
  authority.approvals = std::move(approvals);
  // Both sources are optional. A null one leaves its member unset and is not an error, so a caller
  // may get an authority with only one way to confirm a person, or none.
  if (sign_in) {
    KV_ASSIGN_OR_RETURN(
        authority.reauth,
        release::NewAuthenticator(std::make_shared<signin::ApproverRegistry>(std::move(sign_in))));
  }
  if (sessions) {
    KV_ASSIGN_OR_RETURN(authority.identify,
                        release::NewIdentifier(
                            std::make_shared<const signin::SignedInAccounts>(std::move(sessions))));
  }
  return authority;
}

errs::Result<httpapi::releases::ReleaseAuthority> ReleaseAuthorityOf(
    const release::Adapters& release, std::shared_ptr<const release::Identifier> identifier) {
  // Both are dereferenced or handed on below, so they must exist. The identifier is not checked
  // and may be null.
  if (release.approver == nullptr || !release.throttle) {
    return errs::Fail(
        errs::New("app: the release authority needs the release's approver and throttle"));
  }
  return httpapi::releases::ReleaseAuthority{.reauth = release.approver,
                                             .approvals = *release.throttle,
                                             .identify = std::move(identifier)};
}

errs::Result<QESStation> OpenQESStation(std::shared_ptr<signin::AccountSessionService> sessions,
                                        std::shared_ptr<const release::Signer> signer,
                                        std::shared_ptr<const release::TrustStore> trust,
                                        clock::NowFunc now) {
  // Tested before the optional parts, so a missing clock is reported even when the station would
  // have been absent anyway.
  if (!now) {
    return errs::Fail(
        errs::New("app: the qualified station needs a clock; a ticket dates a § 8 record"));
  }
  if (sessions == nullptr || signer == nullptr) return QESStation{};
  QESStation station;
  KV_ASSIGN_OR_RETURN(station.identifier,
                      release::NewIdentifier(
                          std::make_shared<const signin::SignedInAccounts>(std::move(sessions))));
  // The check takes its own reference to the signer. It has to be built first, because the next
  // statement moves the signer into the handshake.
  auto check = std::make_shared<const release::TrustedValueCheck>(signer, /*simulated=*/false,
                                                                  std::move(trust));
  KV_ASSIGN_OR_RETURN(
      std::shared_ptr<const domain::qes::Handshake> handshake,
      domain::qes::NewHandshake(std::move(signer), {domain::qes::WithClock(now),
                                                    domain::qes::WithSignatureCheck(check)}));
  // The lifetime must be read before the handshake is moved into the station, as the pointer is
  // null afterwards. Issued payloads thus share the handshake's lifetime and clock.
  station.signing.issued =
      std::make_shared<httpapi::releases::QESIssuedPayloads>(handshake->TTL(), now);
  station.signing.handshake = std::move(handshake);
  return station;
}

}  // namespace kalvento::app::wiring
