#pragma once

// Who may approve a release or an intake: the release authority of the
// route families over the sign-in service (password re-authentication) and
// the account sessions (the signed-in account of a drawn signature), with
// the one approvals throttle every release route shares.

#include <memory>

#include "internal/httpapi/releases/release_authority.h"
#include "internal/integrations/release/card_check.h"
#include "internal/integrations/release/open.h"
#include "internal/integrations/release/registry.h"
#include "internal/integrations/release/signer.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/signin/account_sessions.h"
#include "internal/services/signin/source.h"

namespace kalvento::app::wiring {

// Password approvals need the sign-in service, drawn ones the account
// sessions; either may be absent, and the routes then refuse that way.
errs::Result<httpapi::releases::ReleaseAuthority> ReleaseAuthorityOver(
    std::shared_ptr<signin::AccountSource> sign_in,
    std::shared_ptr<signin::AccountSessionService> sessions, auth::Throttle approvals);

// The same over the opened release: its approver and its approvals
// throttle for passwords, the qualified station's identifier (optional)
// for drawn approvals.
errs::Result<httpapi::releases::ReleaseAuthority> ReleaseAuthorityOf(
    const integrations::release::Adapters& release,
    std::shared_ptr<const integrations::release::Identifier> identifier);

// The qualified station: who is signed in, and the qualified releases in
// two steps, with tickets under the installation's release key, card values
// judged against the card authorities (without them no card value is
// filed) and the record of handed-out payloads that the card station
// shares. Simulated values count nowhere here.
struct QESStation {
  std::shared_ptr<const integrations::release::Identifier> identifier{};
  httpapi::releases::QESSigning signing{};
};

// A ticket dates its record, so a missing clock is refused; without the
// account sessions or the release signer there is no station (both members
// empty).
errs::Result<QESStation> OpenQESStation(
    std::shared_ptr<signin::AccountSessionService> sessions,
    std::shared_ptr<const integrations::release::Signer> signer,
    std::shared_ptr<const integrations::release::TrustStore> trust, clock::NowFunc now);

}  // namespace kalvento::app::wiring
