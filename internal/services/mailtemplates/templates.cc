/*
 * Serves customer mail templates by three routes. The cached source answers from a stored snapshot
 * addressed by pharmacy and account digest; its refresh reads both kinds from the live source,
 * checks them and replaces that snapshot in one write. A read is therefore cold until a refresh
 * has succeeded under the same digest, while the demonstration pharmacy bypasses the snapshot. The
 * set-up function asks the backend chosen for the pharmacy, and the server's read finds its
 * pharmacy from the installation while holding the data gate.
 */
#include "internal/services/mailtemplates/templates.h"

#include <set>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::services::mailtemplates {

namespace telemedicine = integrations::telemedicine;

namespace foreignsnapshots = ::kalvento::integrations::foreignsnapshots;

namespace {

using domain::customermail::Template;
using foreignsnapshots::MailTemplateSnapshot;
using foreignsnapshots::Wire;
using repository::foreigncache::Key;

bool KnownKind(std::string_view kind) {
  return kind == kReservationMailKind || kind == kPrescriptionMailKind;
}

errs::Error UnknownKind(std::string_view kind) {
  return apperr::New("request.invalid_parameter")
      .Wrap(errs::Errorf("app: unknown mail template kind %q", kind));
}

// Every cold answer carries the same code; only the wrapped text tells a missing store, snapshot
// or list apart.
errs::Error Cold(std::string_view why) {
  return apperr::New("data.snapshot_cold").Wrap(errs::New(std::string("app: ") + std::string(why)));
}

// An empty list stays a list, so a kind without templates is stored as present and later read as
// an empty answer, not as a cold one.
std::vector<Wire<Template>> Stored(const TemplateList& templates) {
  std::vector<Wire<Template>> out;
  out.reserve(templates.size());
  for (const Template& t : templates) out.push_back(Wire<Template>{t});
  return out;
}

errs::Error Unexpected(std::string_view why) {
  return apperr::New("partner.unexpected_response")
      .Wrap(errs::New(std::string("app: mail templates: ") + std::string(why)));
}

}  // namespace

errs::Result<void> ValidateCachedTemplates(const TemplateList& templates) {
  std::set<std::string_view> seen;
  for (const Template& t : templates) {
    // Trimming serves the blank test only. Ids are compared untrimmed below, so "a" and "a " pass
    // as two templates.
    if (textfold::TrimSpace(t.id).empty()) return errs::Fail(Unexpected("a template without id"));
    if (textfold::TrimSpace(t.name).empty()) {
      return errs::Fail(Unexpected("a template without name"));
    }
    if (!seen.insert(t.id).second) return errs::Fail(Unexpected("a repeated template id"));
    // Counts bytes, not letters: 1000 pass and 1001 fail, and 501 letters of two bytes each come
    // to 1002 and are refused.
    if (t.subject.size() > kMaxTemplateSubjectBytes) {
      return errs::Fail(Unexpected("a subject over 1000 bytes"));
    }
    if (t.text.size() > kMaxTemplateTextBytes) {
      return errs::Fail(Unexpected("a text over 100000 bytes"));
    }
  }
  return {};
}

errs::Result<TemplateList> CachedMailTemplates::MailTemplates(const ctx::Context& c,
                                                              const tenant::ID& pharmacy,
                                                              std::string_view kind) {
  if (!KnownKind(kind)) return errs::Fail(UnknownKind(kind));
  // Comes after the kind check, so the demonstration refuses unknown kinds too, and before the
  // identity, so it needs no credentials.
  if (pharmacy.IsDemo()) return options_.source->MailTemplates(c, pharmacy, kind);
  KV_ASSIGN_OR_RETURN(const sourceid::Digest identity, options_.identity(c, pharmacy));
  if (!options_.snapshots) return errs::Fail(Cold("no snapshot store"));
  // Loading by the current digest means that changed credentials find no snapshot instead of the
  // templates of the former account.
  KV_ASSIGN_OR_RETURN(auto snapshot,
                      options_.snapshots->Load(c, pharmacy, Key::kMailTemplates, identity));
  if (!snapshot) return errs::Fail(Cold("no mail templates stored"));
  KV_ASSIGN_OR_RETURN(MailTemplateSnapshot stored,
                      foreignsnapshots::DecodeForeignPayload<MailTemplateSnapshot>(
                          Key::kMailTemplates, snapshot->payload));
  auto& list = kind == kReservationMailKind ? stored.reservation : stored.prescription;
  // An absent list is cold, an empty one is a valid answer without templates.
  if (!list) return errs::Fail(Cold("no mail templates of the kind stored"));
  TemplateList out;
  out.reserve(list->size());
  for (Wire<Template>& t : *list) out.push_back(std::move(t.value));
  return out;
}

errs::Result<void> CachedMailTemplates::Refresh(const ctx::Context& c, const tenant::ID& pharmacy) {
  if (pharmacy.IsDemo()) return {};
  return flight_.Do(c, pharmacy, [this, &pharmacy](const ctx::Context& run) {
    return RefreshOnce(run, pharmacy);
  });
}

errs::Result<void> CachedMailTemplates::RefreshOnce(const ctx::Context& c,
                                                    const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(const sourceid::Digest identity, options_.identity(c, pharmacy));
  // Taken before the live reads, so the stored time is never later than the moment the templates
  // were asked for.
  const clock::Instant fetched_at = options_.now();
  KV_ASSIGN_OR_RETURN(TemplateList reservation,
                      options_.source->MailTemplates(c, pharmacy, kReservationMailKind));
  KV_ASSIGN_OR_RETURN(TemplateList prescription,
                      options_.source->MailTemplates(c, pharmacy, kPrescriptionMailKind));
  // Both kinds are checked before anything is written, because they share one payload: a fault in
  // either keeps the old snapshot of both.
  KV_TRY(ValidateCachedTemplates(reservation));
  KV_TRY(ValidateCachedTemplates(prescription));
  // The source reads under whatever credentials hold at that moment. Only an equal digest before
  // and after ties the lists to the account they are stored under.
  KV_ASSIGN_OR_RETURN(const sourceid::Digest again, options_.identity(c, pharmacy));
  if (again != identity) {
    return errs::Fail(apperr::New("order.source_mismatch")
                          .Wrap(errs::New("app: the dashboard account changed during the mail "
                                          "template refresh")));
  }
  // Checked last, so without a store both kinds are still read, and a failure of the source, the
  // rules or the identity is reported ahead of this one.
  if (!options_.snapshots) {
    return errs::Fail(apperr::New("internal.unavailable")
                          .Wrap(errs::New("app: no snapshot store for the mail templates")));
  }
  const MailTemplateSnapshot payload{.reservation = Stored(reservation),
                                     .prescription = Stored(prescription)};
  return options_.snapshots->Replace(c, pharmacy, Key::kMailTemplates, identity, fetched_at,
                                     payload);
}

errs::Result<TemplateList> SetupMailTemplates(const ctx::Context& c, const MailBackendFunc& backend,
                                              const tenant::ID& pharmacy, std::string_view kind) {
  KV_ASSIGN_OR_RETURN(telemedicine::MailTemplateSource * chosen, backend(c, pharmacy));
  // A null pointer is a successful choice of a backend without templates; a failed choice has
  // already returned its own error above.
  if (chosen == nullptr) {
    return errs::Fail(apperr::New("internal.unavailable")
                          .Wrap(errs::New("app: the pharmacy's prescription source keeps no mail "
                                          "templates")));
  }
  return chosen->MailTemplates(c, pharmacy, kind);
}

errs::Result<TemplateList> ServerMailTemplates::MailTemplates(const ctx::Context& c,
                                                              std::string_view kind) {
  if (!options_.bound || !options_.source) {
    return errs::Fail(apperr::New("internal.unavailable")
                          .Wrap(errs::New("app: the server's mail templates are not wired")));
  }
  KV_ASSIGN_OR_RETURN(servermanagement::ReleaseFunc release,
                      servermanagement::Read(options_.gate.get(), c));
  // Holds the gate until the function returns, so the binding and the templates are read under one
  // hold and each refusal below releases it too.
  const servermanagement::GateHold hold(std::move(release));
  KV_ASSIGN_OR_RETURN(const servermanagement::LoadedInstallation loaded, options_.bound(c));
  const tenant::ID& pharmacy = loaded.installation.tenant;
  // The tenant and the demo flag must agree, and an unbound installation passes only for the
  // staging scope: "nord" unbound is refused, and so is "demo" with the flag off.
  const bool usable = !pharmacy.IsZero() && pharmacy.Validate().has_value() &&
                      !pharmacy.IsPlatform() && pharmacy.IsDemo() == loaded.installation.demo &&
                      (loaded.bound || pharmacy.IsVododediStaging());
  if (!usable) {
    return errs::Fail(apperr::New("setup.incomplete")
                          .Wrap(errs::New("app: the server holds no pharmacy's partner data yet")));
  }
  return options_.source->MailTemplates(c, pharmacy, kind);
}

}  // namespace kalvento::services::mailtemplates
