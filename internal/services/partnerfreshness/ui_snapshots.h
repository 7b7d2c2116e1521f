#pragma once

// The dashboard data the user interface shows from snapshots rather than
// from the request path: the filling lots of the catalogue's products and
// the customer mail templates. A snapshot is tied to the dashboard account
// it came from (the user-interface identity: a keyed digest over host,
// e-mail and password), so that a changed account reads as never fetched;
// readers and writers check the identity again after their read or fetch.
// This file holds the identity, the snapshot read and how fresh each cache
// is. Nothing here keeps state; every call reads credentials and store
// afresh.

#include <functional>
#include <memory>
#include <string_view>

#include "internal/domain/analytics/health.h"
#include "internal/domain/inventory/sources.h"
#include "internal/integrations/filling/lots_cache.h"
#include "internal/integrations/foreignsnapshots/payloads.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/services/partnerfreshness/refresh_parts.h"

namespace kalvento::integrations::telemedicine {
class CredentialSource;
class MailTemplateSource;
}  // namespace kalvento::integrations::telemedicine

namespace kalvento::integrations::filling {
class CachedFilling;
}  // namespace kalvento::integrations::filling
namespace kalvento::services::mailtemplates {
class CachedMailTemplates;
}  // namespace kalvento::services::mailtemplates

namespace kalvento::services::partnerfreshness {

// What the user-interface caches share: the dashboard accounts, the
// snapshot store (may be absent), the clock and the key of the digests.
struct UISnapshotDeps {
  std::shared_ptr<integrations::telemedicine::CredentialSource> credentials{};
  std::shared_ptr<const integrations::foreignsnapshots::ForeignSnapshotStore> snapshots{};
  clock::NowFunc now{};
  sourceid::Scope scope{};
};

// The identity of the pharmacy's dashboard account: an ended context's
// error, the tenant's validation error, internal.unavailable without a
// credential source (or key), the credential source's failure unchanged.
errs::Result<sourceid::Digest> UISnapshotIdentity(const ctx::Context& c, const UISnapshotDeps& deps,
                                                  const tenant::ID& tenant);
// The identity computed again: order.source_mismatch when it is no longer
// the expected one.
errs::Result<void> UISnapshotMatches(const ctx::Context& c, const UISnapshotDeps& deps,
                                     const tenant::ID& tenant, const sourceid::Digest& expected);
// UISnapshotIdentity as the caches take it.
integrations::filling::UISnapshotIdentityFunc UISnapshotIdentityOf(UISnapshotDeps deps);

// How fresh the mail-template cache is: the snapshot's fetch time when both
// lists are stored under the current account, else no times; the identity
// is checked again after the read.
errs::Result<domain::analytics::FreshnessInput> MailTemplateCacheFreshness(
    const ctx::Context& c, const UISnapshotDeps& deps, const tenant::ID& tenant);
// How fresh the filling-lot cache is, over the catalogue of the live
// filling's local view: the fetch times of every flower and extract
// product's lots in catalogue order, or no times at all when one of them
// has no readable lots fetched until now. A cold catalogue is no times,
// not a failure; the identity is checked again after the reads.
errs::Result<domain::analytics::FreshnessInput> FillingCacheFreshness(
    const ctx::Context& c, const UISnapshotDeps& deps, domain::inventory::FillingSource& local,
    const tenant::ID& tenant);

// The user-interface parts of the freshness answer over the caches in front
// of the filling source and the mail templates (deps as the caches were
// given): none for the demo pharmacy; "filling-lots" while the lot cache
// serves the pharmacy and "mail-templates" while the template cache does,
// a pharmacy without dashboard leaving the part out. filling_setup is the
// set-up switch into filling's object (absent where it is none),
// filling_cache the lot cache the wiring put into filling's object
// (directly or behind that switch), mail_cache the template cache the
// wiring put in front of the templates; either cache absent where there is
// no such cache.
PartsFunc UISnapshotParts(std::shared_ptr<domain::inventory::FillingSource> filling,
                          const integrations::filling::SetupFilling* filling_setup,
                          integrations::filling::CachedFilling* filling_cache,
                          const mailtemplates::CachedMailTemplates* mail_cache,
                          UISnapshotDeps deps);

}  // namespace kalvento::services::partnerfreshness
