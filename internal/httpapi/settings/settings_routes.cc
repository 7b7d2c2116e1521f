/*
 * Answers the routes for a pharmacy's settings, its logo and its mail templates, and tests its
 * partner connection. Each handler first finds the caller's pharmacy; then come, where they apply,
 * the refusals under the managed flags, the check that a service is wired, and the work itself. A
 * step that fails writes its answer and ends the request. Settings are changed through the
 * service's Patch and answered as the public view. The handlers share one constant deps object,
 * and only the read route keeps state between requests: the last answer of each pharmacy.
 */
#include "internal/httpapi/settings/settings_routes.h"

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/domain/settings/public/public.h"
#include "internal/domain/settings/service.h"
#include "internal/domain/staff/service.h"
#include "internal/httpapi/body/decode.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/response/document.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/kept.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::httpapi::settings {

namespace {

namespace ds = ::kalvento::domain::settings;
using Deps = std::shared_ptr<const SettingsDeps>;

// HandleLoginTest compares the request path with this, so it has to equal the path registered in
// RegisterSettings. If the two differed, the copy of the master data would be refused under a
// managed partner connection.
constexpr std::string_view kSyncPharmacyPath = "/api/v1/settings/partner/sync-pharmacy";

// Here as in the views below, JsonFields builds its table at the first call and hands out the same
// one afterwards. The quoted names are what clients see, so renaming one changes the answer, while
// renaming the C++ member does not.
struct PartnerLoginTestView {
  std::vector<std::string> applied_fields;
  static const jsonx::Fields<PartnerLoginTestView>& JsonFields() {
    static const jsonx::Fields<PartnerLoginTestView> fields{
        jsonx::Field<&PartnerLoginTestView::applied_fields>("appliedFields"),
    };
    return fields;
  }
};

// Describes a logo that was just fetched without carrying the image: bytes is the size of the
// stored body, and the image itself goes out through HandleLogoRead.
struct LogoView {
  std::string content_type;
  std::string source_url;
  response::Instant fetched_at;
  std::int64_t bytes = 0;
  static const jsonx::Fields<LogoView>& JsonFields() {
    static const jsonx::Fields<LogoView> fields{
        jsonx::Field<&LogoView::content_type>("contentType"),
        jsonx::Field<&LogoView::source_url>("sourceUrl"),
        jsonx::Field<&LogoView::fetched_at>("fetchedAt"),
        jsonx::Field<&LogoView::bytes>("bytes"),
    };
    return fields;
  }
};

// A type apart from the domain's template, so that a member added there does not reach clients
// until it is listed here.
struct MailTemplateView {
  std::string id;
  std::string key;
  std::string name;
  std::string subject;
  std::string text;
  static const jsonx::Fields<MailTemplateView>& JsonFields() {
    static const jsonx::Fields<MailTemplateView> fields{
        jsonx::Field<&MailTemplateView::id>("id"),
        jsonx::Field<&MailTemplateView::key>("key"),
        jsonx::Field<&MailTemplateView::name>("name"),
        jsonx::Field<&MailTemplateView::subject>("subject"),
        jsonx::Field<&MailTemplateView::text>("text"),
    };
    return fields;
  }
};

struct MailTemplateList {
  std::vector<MailTemplateView> items;
  static const jsonx::Fields<MailTemplateList>& JsonFields() {
    static const jsonx::Fields<MailTemplateList> fields{
        jsonx::Field<&MailTemplateList::items>("items"),
    };
    return fields;
  }
};

// The public view (no stored secret, only flags) with the managed flag
// after its members.
errs::Result<std::string> SettingsAnswer(const ds::public_::Settings& view, bool managed) {
  errs::Result<std::string> text = jsonx::Encode(view);
  if (!text) return text;
  // The flag is spliced into the encoded text, so the text has to end with the closing brace that
  // is taken off next.
  if (text->size() < 2 || text->back() != '}') {
    return errs::Fail(errs::New("settings: the view is not an object"));
  }
  // Takes the closing brace off and puts it back behind the flag: {"a":1} becomes
  // {"a":1,"partnerConnectionManaged":true}. The comma presumes that the view has at least one
  // member.
  text->pop_back();
  *text +=
      managed ? R"(,"partnerConnectionManaged":true})" : R"(,"partnerConnectionManaged":false})";
  return text;
}

// Answers a patch. HandleRead calls SettingsAnswer itself instead, because it needs the finished
// bytes to keep them.
void AnswerSettings(httpx::ResponseWriter& w, const ds::public_::Settings& view, bool managed) {
  errs::Result<std::string> text = SettingsAnswer(view, managed);
  if (!text) return response::Error(w, apperr::Internal(text.error()));
  response::JSON(w, 200, jsonx::Raw{*std::move(text)});
}

// The staff records as the read answer's staff stations.
std::map<std::string, ds::public_::StaffStation> StaffStationsOf(
    const std::vector<domain::staff::Entry>& entries) {
  // An ordered map, so the stations are sorted by account id whatever the order of the records. Of
  // two records with the same id the later one wins.
  std::map<std::string, ds::public_::StaffStation> out;
  for (const domain::staff::Entry& e : entries) {
    ds::public_::StaffStation station{.positions = {}, .has_pin = e.HasPIN()};
    for (domain::staff::Position p : e.positions)
      station.positions.push_back(domain::staff::String(p));
    out[e.account_id] = std::move(station);
  }
  return out;
}

// Whether the body is an object with a top-level member of one of the
// names; a body that is no object has none.
bool ContainsSettingsBlock(std::string_view body, std::initializer_list<std::string_view> names) {
  std::map<std::string, jsonx::Raw> members;
  // A body such as [1] names no block, so HandlePatch lets it through and leaves the verdict to
  // Patch. Only the presence of a top-level name counts, not its value; the same name deeper in
  // the document is not found.
  if (!jsonx::Decode(body, members)) return false;
  for (std::string_view name : names) {
    if (members.contains(std::string(name))) return true;
  }
  return false;
}

// What a read answer is made of: the same merged settings and the same
// staff records give the same bytes. Both are shared objects their owners
// hand out again while the stored bytes stay the same, so comparing them is
// comparing two addresses; they are held so that neither address is reused.
// (A list of its own per read never matches, and the answer is made anew.)
struct ReadSource {
  std::shared_ptr<const ds::Settings> settings;
  // Null when no staff service is wired; the view then keeps the stations it got from the
  // settings.
  std::shared_ptr<const std::vector<domain::staff::Entry>> staff;
  friend bool operator==(const ReadSource&, const ReadSource&) = default;
};
// The last read answer of each pharmacy.
using ReadAnswers = response::KeptAnswers<ReadSource>;

// Loads settings and staff at each request and answers with the kept bytes if both are the very
// objects the last answer was made from. Otherwise it builds the view, encodes it and keeps the
// result. Since the loading comes before the lookup, a change that gives a new object is seen at
// the next read.
void HandleRead(const Deps& d, ReadAnswers& answers, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::SettingsTenant(w, r);
  if (!tenant) return;
  if (!d->service) return response::Error(w, chain::Unavailable());
  errs::Result<std::shared_ptr<const ds::Settings>> loaded = d->service->Shared(r.context, *tenant);
  if (!loaded) return response::Error(w, loaded.error());
  ReadSource source{.settings = *std::move(loaded), .staff = nullptr};
  if (d->staff) {
    auto entries = d->staff->SharedEntries(r.context, *tenant);
    // A failure to read the staff fails the whole read; an answer without stations would look like
    // a pharmacy without staff records.
    if (!entries) return response::Error(w, entries.error());
    source.staff = *std::move(entries);
  }
  const std::string key = tenant->String();
  // The managed flag is part of the answer but not of the source compared here. That holds because
  // the deps are constant once the routes are registered and the kept answers belong to that one
  // registration.
  if (auto kept = answers.Find(key, source)) return response::SharedJSON(w, 200, std::move(kept));
  ds::public_::Settings view = ds::public_::Of(*source.settings);
  // Replaces the stations taken from the settings as a whole; the two are not merged.
  if (source.staff) view.staff_stations = StaffStationsOf(*source.staff);
  errs::Result<std::string> text = SettingsAnswer(view, d->partner_connection_managed);
  if (!text) return response::Error(w, apperr::Internal(text.error()));
  // The body exactly as JSON writes it, so that a kept answer goes out
  // without being compacted again.
  errs::Result<std::string> body = agentkit::httpresponse::EncodeJSON(jsonx::Raw{*std::move(text)});
  if (!body) return response::Error(w, apperr::Internal(body.error()));
  response::SharedJSON(w, 200, answers.Keep(key, std::move(source), *std::move(body)));
}

// The caller has already checked the service pointer and the right to change settings; neither is
// checked here. The answer is made from the settings Patch returns, without a second load, and
// unlike a read it does not put the staff records in place of the view's stations.
void PatchAndAnswer(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r,
                    const tenant::ID& tenant, std::string_view patch) {
  errs::Result<ds::Settings> patched = d->service->Patch(r.context, tenant, patch);
  if (!patched) return response::Error(w, patched.error());
  AnswerSettings(w, ds::public_::Of(*patched), d->partner_connection_managed);
}

void HandlePatch(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::SettingsAdminTenant(w, r);
  if (!tenant) return;
  // Stops the whole route before the body is read, whereas the two flags below stop only patches
  // that name their own blocks.
  if (d->shared_managed) return response::Error(w, apperr::New("authz.forbidden"));
  if (!d->service) return response::Error(w, chain::Unavailable());
  jsonx::Raw body;
  if (auto read = body::Decode(w, r, body); !read) return response::Error(w, read.error());
  // With only pharmacy_managed set, {"pharmacy":{}} is refused and {"interim":{}} goes on to
  // Patch; with only partner_connection_managed set it is the other way round. One forbidden block
  // refuses the entire patch, its permitted members included.
  if ((d->partner_connection_managed &&
       ContainsSettingsBlock(body.text, {"vododedi", "interim"})) ||
      (d->pharmacy_managed && ContainsSettingsBlock(body.text, {"pharmacy"}))) {
    return response::Error(w, apperr::New("authz.forbidden"));
  }
  PatchAndAnswer(d, w, r, *tenant, body.text);
}

// Admits callers through SettingsMemberTenant and not through the administrator check of
// HandlePatch. The body is therefore not passed on as it came: it is decoded as a nomination, and
// only the JSON that ValidatedJSON writes from it reaches Patch.
void HandleDailyPharmacist(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::SettingsMemberTenant(w, r);
  if (!tenant) return;
  if (!d->service) return response::Error(w, chain::Unavailable());
  ds::DailyPharmacistPatch nomination;
  // DecodeJSON has answered by itself when it gives false, unlike body::Decode in HandlePatch,
  // whose error the caller has to write.
  if (!response::DecodeJSON(w, r, nomination)) return;
  errs::Result<std::string> patch = nomination.ValidatedJSON();
  if (!patch) return response::Error(w, patch.error());
  PatchAndAnswer(d, w, r, *tenant, *patch);
}

void HandleAPIKeyTest(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::SettingsAdminTenant(w, r);
  if (!tenant) return;
  if (d->partner_connection_managed) return response::Error(w, apperr::New("authz.forbidden"));
  if (!d->service || !d->partner_api_key_test) return response::Error(w, chain::Unavailable());
  errs::Result<ds::Settings> loaded = d->service->Load(r.context, *tenant);
  if (!loaded) return response::Error(w, SettingsPartnerTestFault(loaded.error()));
  // Tests the stored connection, as the request body is not read: a changed key has to be saved
  // before it can be tested.
  if (auto tested = d->partner_api_key_test(r.context, *tenant, loaded->vododedi); !tested) {
    return response::Error(w, SettingsPartnerTestFault(tested.error()));
  }
  response::NoContent(w);
}

// Serves both the login test and the copy of the master data, which do the same work: log in with
// the stored interim settings, adopt what was discovered into the pharmacy block, patch it and
// refresh the logo. So the login test changes settings too. The paths differ only in the refusal
// under a managed partner connection.
void HandleLoginTest(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::SettingsAdminTenant(w, r);
  if (!tenant) return;
  // Refuses both paths, since either one may write the pharmacy block.
  if (d->pharmacy_managed) return response::Error(w, apperr::New("authz.forbidden"));
  // With a managed partner connection the copy of the master data stays
  // allowed; only the login test is refused.
  if (d->partner_connection_managed && r.url.path != kSyncPharmacyPath) {
    return response::Error(w, apperr::New("authz.forbidden"));
  }
  if (!d->service || !d->partner_login_test) return response::Error(w, chain::Unavailable());
  errs::Result<ds::Settings> loaded = d->service->Load(r.context, *tenant);
  if (!loaded) return response::Error(w, SettingsPartnerTestFault(loaded.error()));
  errs::Result<ds::Discovered> found = d->partner_login_test(r.context, *tenant, loaded->interim);
  if (!found) return response::Error(w, SettingsPartnerTestFault(found.error()));
  errs::Result<ds::Adoption> adoption = ds::AdoptPharmacy(loaded->pharmacy, *found);
  if (!adoption) return response::Error(w, apperr::Internal(adoption.error()));
  // An empty patch means that there is nothing to adopt, and the settings are not written.
  if (!adoption->patch.empty()) {
    errs::Result<ds::Settings> patched = d->service->Patch(r.context, *tenant, adoption->patch);
    if (!patched) return response::Error(w, patched.error());
  }
  // The logo is fetched again whenever the dashboard names one, adopted or
  // not; a failed fetch leaves the adopted members patched.
  if (!textfold::TrimSpace(found->logo_url).empty()) {
    // Checked only when a logo is named, and after the patch, so this refusal does not mean that
    // nothing was changed.
    if (!d->logo) return response::Error(w, chain::Unavailable());
    if (auto refreshed = d->logo->Refresh(r.context, *tenant); !refreshed) {
      return response::Error(w, SettingsPartnerTestFault(refreshed.error()));
    }
  }
  response::JSON(w, 200, PartnerLoginTestView{std::move(adoption->members)});
}

void HandleLogoRead(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::SettingsTenant(w, r);
  if (!tenant) return;
  if (!d->logo) return response::Error(w, chain::Unavailable());
  errs::Result<std::optional<ds::StoredLogo>> current = d->logo->Current(r.context, *tenant);
  if (!current) return response::Error(w, current.error());
  // The outer result tells whether the lookup worked, the inner optional whether a logo is stored.
  // A pharmacy without one is a missing resource, not a failure.
  if (!*current) return response::Error(w, apperr::New("resource.not_found"));
  const ds::StoredLogo& logo = **current;
  response::Image(w, logo.content_type);
  w.header().Set("Content-Length", std::to_string(logo.body.size()));
  w.WriteHeader(200);
  // The status and headers are already out, so a failed write can no longer become an error answer
  // and its result is dropped.
  errs::Discard(w.Write(logo.body));
}

void HandleLogoRefresh(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::SettingsAdminTenant(w, r);
  if (!tenant) return;
  if (d->pharmacy_managed) return response::Error(w, apperr::New("authz.forbidden"));
  if (!d->logo) return response::Error(w, chain::Unavailable());
  errs::Result<ds::StoredLogo> stored = d->logo->Refresh(r.context, *tenant);
  if (!stored) return response::Error(w, stored.error());
  response::JSON(w, 200,
                 LogoView{.content_type = stored->content_type,
                          .source_url = stored->source_url,
                          .fetched_at = response::Instant(stored->fetched_at),
                          .bytes = static_cast<std::int64_t>(stored->body.size())});
}

void HandleMailTemplates(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::SettingsTenant(w, r);
  if (!tenant) return;
  const std::optional<std::string_view> kind = MailTemplateKind(w, r);
  if (!kind) return;
  if (!d->mail_templates) return response::Error(w, chain::Unavailable());
  WriteMailTemplates(w, d->mail_templates(r.context, *tenant, *kind));
}

}  // namespace

// The kind of the template list: the query holds exactly the one
// parameter "type", given once, naming one of the two kinds.
std::optional<std::string_view> MailTemplateKind(httpx::ResponseWriter& w,
                                                 const httpx::Request& r) {
  const auto [values, fault] = urlx::ParseQuery(r.url.raw_query);
  std::optional<std::string_view> kind;
  // values counts distinct names and it->second the values of one name. So type=reservation&x=1
  // fails here, and type=reservation given twice fails at the inner check.
  if (!fault && values.size() == 1) {
    const auto it = values.find("type");
    if (it != values.end() && it->second.size() == 1) {
      // Gives back the constant and not the parsed text, because values ends with this function
      // and a view into it would dangle. The comparison is exact, so Reservation is refused.
      if (it->second[0] == kReservationTemplates) kind = kReservationTemplates;
      if (it->second[0] == kPartnerPrescriptionTemplates) kind = kPartnerPrescriptionTemplates;
    }
  }
  // The refusal is written here, so a caller that gets nothing must return without answering
  // again.
  if (!kind) response::Error(w, apperr::Invalid("request.invalid_parameter"));
  return kind;
}

// Takes the result by value so that the strings can be moved into the answer. A failure of the
// source is answered with its own error.
void WriteMailTemplates(httpx::ResponseWriter& w,
                        errs::Result<std::vector<domain::customermail::Template>> templates) {
  if (!templates) return response::Error(w, templates.error());
  MailTemplateList list;
  list.items.reserve(templates->size());
  for (domain::customermail::Template& t : *templates) {
    list.items.push_back(MailTemplateView{.id = std::move(t.id),
                                          .key = std::move(t.key),
                                          .name = std::move(t.name),
                                          .subject = std::move(t.subject),
                                          .text = std::move(t.text)});
  }
  w.header().Set("Cache-Control", "no-store");
  response::JSON(w, 200, list);
}

// Reduces a failure to what a client may see: an application error keeps its code but loses
// whatever else it carried, and an unknown one becomes a plain internal fault. The deadline is
// tested first, so an application error that wraps one is still answered as internal.timeout.
errs::Error SettingsPartnerTestFault(const errs::Error& err) {
  if (errs::Is(err, ctx::kDeadlineExceeded)) return apperr::New("internal.timeout");
  if (std::optional<apperr::Error> fault = apperr::From(err)) return apperr::New(fault->code());
  return apperr::Internal();
}

void RegisterSettings(chain::APIMux& mux, SettingsDeps deps) {
  auto d = std::make_shared<const SettingsDeps>(std::move(deps));
  // The mux is captured by reference because route is used only during this call; the registered
  // handlers hold just the deps and a function pointer.
  auto route = [&mux, d](std::string_view pattern,
                         void (*handle)(const Deps&, httpx::ResponseWriter&, httpx::Request&)) {
    mux.Handle(pattern,
               [d, handle](httpx::ResponseWriter& w, httpx::Request& r) { handle(d, w, r); });
  };
  // Registered apart from the others because it owns the kept answers. They sit behind a shared
  // pointer, so copies of the handler use the same ones and they live as long as the route.
  mux.Handle("GET /api/v1/settings",
             [d, answers = std::make_shared<ReadAnswers>()](
                 httpx::ResponseWriter& w, httpx::Request& r) { HandleRead(d, *answers, w, r); });
  route("PATCH /api/v1/settings", HandlePatch);
  route("PATCH /api/v1/settings/daily-pharmacist", HandleDailyPharmacist);
  route("POST /api/v1/settings/partner/test-api-key", HandleAPIKeyTest);
  route("POST /api/v1/settings/partner/test-login", HandleLoginTest);
  route("POST /api/v1/settings/partner/sync-pharmacy", HandleLoginTest);
  route("GET /api/v1/logo", HandleLogoRead);
  route("POST /api/v1/logo/refresh", HandleLogoRefresh);
  route("GET /api/v1/mail-templates", HandleMailTemplates);
}

}  // namespace kalvento::httpapi::settings
