/*
 * Works out when the cached dashboard data was fetched, reading only under a digest of the
 * tenant's current account. Both freshness functions follow the same sequence: compute the digest,
 * read what is stored under it, then compute it again before reporting any times. UISnapshotParts
 * ties them together in a function that decides on each call which caches apply to the tenant and
 * turns their results into named parts. An empty list of times stands for data not fetched yet,
 * while errors are kept for real failures.
 */
#include "internal/services/partnerfreshness/ui_snapshots.h"

#include <string>
#include <utility>
#include <vector>

#include "internal/integrations/filling/lots_cache.h"
#include "internal/integrations/filling/sources.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/mailtemplates/templates.h"

namespace kalvento::services::partnerfreshness {

namespace filling = integrations::filling;
namespace foreignsnapshots = integrations::foreignsnapshots;
namespace telemedicine = integrations::telemedicine;

using services::mailtemplates::CachedMailTemplates;

namespace {

namespace analytics = domain::analytics;
namespace inventory = domain::inventory;
using foreignsnapshots::Key;

// Goes into each account digest computed here; changing it changes the digests, so snapshots
// stored under the earlier ones would no longer be found.
constexpr std::string_view kUIIdentityKind = "dashboard-ui";

// The starting value and the early answer of both freshness functions: the window is set, and the
// missing times mean never fetched.
analytics::FreshnessInput Unfetched() {
  return {.cache_window = analytics::kDefaultStaleWarningWindow};
}

// Whether a catalogue read failed only because nothing is cached yet.
bool ColdCatalogue(const errs::Error& err) {
  return apperr::HasCode(err, "data.snapshot_cold") ||
         apperr::HasCode(err, "inventory.catalog_unavailable");
}

// The product kinds whose lots count towards filling freshness; products of other kinds are
// skipped and cannot make the part read as unfetched.
bool IsFillingKind(inventory::Kind kind) {
  return kind == inventory::Kind::kFlower || kind == inventory::Kind::kExtract;
}

}  // namespace

errs::Result<sourceid::Digest> UISnapshotIdentity(const ctx::Context& c, const UISnapshotDeps& deps,
                                                  const tenant::ID& tenant) {
  if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
  KV_TRY(tenant.Validate());
  // Must precede the next two steps, which dereference the credential source and compute a digest
  // with the scope.
  if (!deps.credentials || !deps.scope.Valid()) {
    return errs::Fail(apperr::New("internal.unavailable"));
  }
  KV_ASSIGN_OR_RETURN(telemedicine::Credentials creds,
                      deps.credentials->TelemedicineCredentials(c, tenant));
  // A change to any one of the three values gives another identity: a new password with the same
  // host and e-mail is enough to leave the older snapshots unmatched.
  return deps.scope.Sum(kUIIdentityKind, creds.host, creds.email, creds.password.Bytes());
}

errs::Result<void> UISnapshotMatches(const ctx::Context& c, const UISnapshotDeps& deps,
                                     const tenant::ID& tenant, const sourceid::Digest& expected) {
  // Reads the credentials a second time, so a failure of that read is returned as it is and not as
  // a mismatch.
  KV_ASSIGN_OR_RETURN(sourceid::Digest now, UISnapshotIdentity(c, deps, tenant));
  if (now != expected) return errs::Fail(apperr::New("order.source_mismatch"));
  return {};
}

errs::Result<analytics::FreshnessInput> MailTemplateCacheFreshness(const ctx::Context& c,
                                                                   const UISnapshotDeps& deps,
                                                                   const tenant::ID& tenant) {
  analytics::FreshnessInput input = Unfetched();
  // Comes before the test for a store on purpose: a tenant without a dashboard fails here, and
  // UISnapshotParts relies on that error to leave the part out instead of listing it as empty.
  KV_ASSIGN_OR_RETURN(sourceid::Digest identity, UISnapshotIdentity(c, deps, tenant));
  if (!deps.snapshots) return input;
  KV_ASSIGN_OR_RETURN(auto snapshot,
                      deps.snapshots->Load(c, tenant, Key::kMailTemplates, identity));
  if (!snapshot) return input;
  KV_ASSIGN_OR_RETURN(
      auto stored, foreignsnapshots::DecodeForeignPayload<foreignsnapshots::MailTemplateSnapshot>(
                       Key::kMailTemplates, snapshot->payload));
  // Both lists share one snapshot and so one fetch time; with either missing, the input keeps no
  // times.
  if (stored.reservation && stored.prescription) input.fetched_at = {snapshot->fetched_at};
  // The account may change between the first digest and the load. Without this check the old
  // account's fetch time would be reported for the new one.
  KV_TRY(UISnapshotMatches(c, deps, tenant, identity));
  return input;
}

errs::Result<analytics::FreshnessInput> FillingCacheFreshness(const ctx::Context& c,
                                                              const UISnapshotDeps& deps,
                                                              inventory::FillingSource& local,
                                                              const tenant::ID& tenant) {
  analytics::FreshnessInput input = Unfetched();
  // Taken before the catalogue is read, so that an unconfigured dashboard shows as an error even
  // when the catalogue is cold.
  KV_ASSIGN_OR_RETURN(sourceid::Digest identity, UISnapshotIdentity(c, deps, tenant));
  auto catalogue = local.Snapshot(c, tenant);
  if (!catalogue) {
    if (ColdCatalogue(catalogue.error())) return input;
    return errs::Fail(catalogue.error());
  }
  // The read can succeed and still hold no catalogue, which counts as not fetched.
  if (!*catalogue) return input;
  // Taken once, so that all products are measured against the same instant; a fetch time later
  // than it does not count as fetched.
  const clock::Instant now = deps.now ? deps.now() : clock::Now();
  // Collected apart from the input so that an early return carries no partial list. With three
  // flowers of which the third is cold, the answer has no times, not two.
  std::vector<clock::Instant> kept;
  for (const inventory::CatalogProduct& product : (*catalogue)->Products()) {
    if (!IsFillingKind(product.kind)) continue;
    // Lots are stored per product: the key combines the account digest with the product's kind and
    // id, so another account's lots are not picked up.
    auto lots = filling::ReadFillingLots(
        c, deps.snapshots.get(), tenant,
        filling::FillingLotIdentity(deps.scope, identity, product.kind, product.id));
    if (!lots) {
      if (apperr::HasCode(lots.error(), "data.snapshot_cold")) return input;
      return errs::Fail(lots.error());
    }
    // One product without lots fetched until now makes the whole part
    // read as never fetched.
    if (!lots->rows || clock::IsZero(lots->fetched_at) || lots->fetched_at > now) return input;
    kept.push_back(lots->fetched_at);
  }
  input.fetched_at = std::move(kept);
  KV_TRY(UISnapshotMatches(c, deps, tenant, identity));
  return input;
}

// The returned function owns its copy of the dependencies, and its shared pointers keep the
// credential source and the store alive for as long as it exists.
filling::UISnapshotIdentityFunc UISnapshotIdentityOf(UISnapshotDeps deps) {
  return [deps = std::move(deps)](const ctx::Context& c, const tenant::ID& tenant) {
    return UISnapshotIdentity(c, deps, tenant);
  };
}

PartsFunc UISnapshotParts(std::shared_ptr<inventory::FillingSource> filling,
                          const filling::SetupFilling* filling_setup,
                          filling::CachedFilling* filling_cache,
                          const CachedMailTemplates* mail_cache, UISnapshotDeps deps) {
  // The switch and the lot cache live in filling's object, which the parts
  // hold; of the template cache only its presence counts, its fetch times
  // being read from the snapshots.
  return [filling = std::move(filling), setup = filling_setup, cached = filling_cache,
          mail_cached = mail_cache != nullptr, deps = std::move(deps)](
             const ctx::Context& c, const tenant::ID& tenant) -> errs::Result<NamedInputs> {
    NamedInputs parts;
    // Leaves before the set-up switch or any credentials are consulted.
    if (tenant == tenant::Demo()) return parts;
    inventory::FillingSource* source = filling.get();
    // The switch chooses the source per tenant, so the comparison with the lot cache below has to
    // use the resolved pointer and not the one captured.
    if (setup) {
      KV_ASSIGN_OR_RETURN(source, setup->Resolve(c, tenant));
    }
    using Freshness = std::function<errs::Result<analytics::FreshnessInput>()>;
    // The checks are collected first and run in the loop below, which gives them one common error
    // rule. They capture the context, dependencies and tenant by reference, so they must not
    // outlive this call.
    std::vector<std::pair<std::string_view, Freshness>> candidates;
    // The pharmacy is served by the lot cache when its source is that cache.
    if (cached != nullptr && source == cached) {
      candidates.emplace_back("filling-lots", [&c, &deps, &tenant, cached] {
        // Times are checked against the catalogue of the local view behind the cache. The shared
        // pointer stays in scope during the call, which takes the view by reference.
        std::shared_ptr<inventory::FillingSource> local = cached->options().source->LocalFilling();
        if (!local) return errs::Result<analytics::FreshnessInput>(Unfetched());
        return FillingCacheFreshness(c, deps, *local, tenant);
      });
    }
    if (mail_cached) {
      candidates.emplace_back("mail-templates", [&c, &deps, &tenant] {
        return MailTemplateCacheFreshness(c, deps, tenant);
      });
    }
    for (const auto& [name, freshness] : candidates) {
      auto input = freshness();
      if (!input) {
        // Skips only this part and goes on to the next; any other error ends the call and discards
        // the parts already gathered.
        if (telemedicine::Unconfigured(input.error())) continue;
        return errs::Fail(input.error());
      }
      parts.push_back({.name = std::string(name), .input = std::move(*input)});
    }
    return parts;
  };
}

}  // namespace kalvento::services::partnerfreshness
