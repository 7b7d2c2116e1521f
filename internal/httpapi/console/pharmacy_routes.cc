// The pharmacy's master data, its logo as the server holds it, and the
// partner platform connection. Edits name the revision they were based on.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/console/body_rules.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/response/document.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/server/servermanagement/pharmacy.h"
#include "internal/services/server/servermanagement/service.h"

namespace kalvento::httpapi::console {
namespace {

struct PharmacyEditRequest {
  std::string revision;
  // Optional, so that a body without the member can be told from one with an empty edit;
  // PharmacyRoute refuses the former.
  std::optional<servermanagement::PharmacyEdit> pharmacy;
  static const jsonx::Fields<PharmacyEditRequest>& JsonFields() {
    // A function-local static: the table is built once, on first use, and C++ makes that
    // initialization thread-safe.
    static const jsonx::Fields<PharmacyEditRequest> f{
        jsonx::Field<&PharmacyEditRequest::revision>("revision"),
        jsonx::Field<&PharmacyEditRequest::pharmacy>("pharmacy"),
    };
    return f;
  }
};

struct PartnerEditRequest {
  std::string revision;
  setup::Partner partner;
  // Clears the key and the password on every way out of PartnerRoute, including a failed decode or
  // a refused update, since the request body is a local there.
  ~PartnerEditRequest() {
    ossl::Wipe(partner.api_key);
    ossl::Wipe(partner.interim.password);
  }
  static const jsonx::Fields<PartnerEditRequest>& JsonFields() {
    static const jsonx::Fields<PartnerEditRequest> f{
        jsonx::Field<&PartnerEditRequest::revision>("revision"),
        jsonx::Field<&PartnerEditRequest::partner>("partner"),
    };
    return f;
  }
};

// The checks both pharmacy routes share: session, query, then source. On false the route must
// return without writing anything more.
bool PharmacyAccess(const Record& record, httpx::ResponseWriter& w, const httpx::Request& r,
                    bool logo) {
  // Polling the logo does not keep the session alive.
  if (!Admit(record, w, r, /*background=*/logo)) return false;
  // An empty query always passes. Any other is refused with 400, except on the logo route when
  // LogoVersionQuery accepts it; the master data takes no query at all.
  if (!r.url.raw_query.empty() && !(logo && LogoVersionQuery(r.url.raw_query))) {
    response::Error(w, apperr::Invalid("request.invalid_parameter"));
    return false;
  }
  if (!Wired(w, record.sources.pharmacy)) return false;
  // Comes last, so a request refused by one of the checks above is not noted.
  NoteAdministrator(w);
  return true;
}

void PharmacyRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!PharmacyAccess(record, w, r, /*logo=*/false)) return;
  servermanagement::Pharmacy& pharmacy = *record.sources.pharmacy;
  if (r.method == "GET") {
    errs::Result<servermanagement::PharmacyView> view = pharmacy.Read(r.context);
    if (!view) return response::Error(w, view.error());
    return response::JSON(w, 200, *view);
  }
  PharmacyEditRequest body;
  // On failure the answer has already been written, so the route just returns.
  if (!response::DecodeJSON(w, r, body)) return;
  // Both members are needed: without a revision there is nothing to compare the edit with. The
  // source is not called for such a body.
  if (!body.pharmacy || body.revision.empty()) {
    return response::Error(w, apperr::Invalid("request.invalid_parameter"));
  }
  errs::Result<servermanagement::PharmacyView> view =
      pharmacy.Update(r.context, body.revision, *body.pharmacy);
  if (!view) return response::Error(w, view.error());
  // Answers with the view that Update returned, so the page has the state after the edit without a
  // second read.
  response::JSON(w, 200, *view);
}

void PharmacyLogoRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!PharmacyAccess(record, w, r, /*logo=*/true)) return;
  errs::Result<servermanagement::PharmacyLogo> logo = record.sources.pharmacy->Logo(r.context);
  if (!logo) return response::Error(w, logo.error());
  // Only while the pharmacy's logo URL is the stored image's source.
  if (!logo->present) return response::Error(w, apperr::New("resource.not_found"));
  response::Image(w, logo->logo.content_type);
  // Headers have to be complete before WriteHeader sends them. The length is taken from the same
  // bytes that are written below.
  w.header().Set("Content-Length", std::to_string(logo->logo.body.size()));
  w.WriteHeader(200);
  errs::Discard(w.Write(logo->logo.body));  // the window may have gone; nobody is left to tell
}

void PartnerRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  NoteAdministrator(w);
  // Reading takes no place in the sign-in bucket; only the edit further down does.
  if (r.method == "GET") {
    errs::Result<servermanagement::PartnerView> view = record.parts.service->Partner(r.context);
    if (!view) return response::Error(w, view.error());
    return response::JSON(w, 200, *view);
  }
  // Every partner edit takes its turn in the sign-in bucket and never
  // counts as won or lost.
  std::optional<kalvento::auth::Reservation> attempt = Reserve(record, w);
  if (!attempt) return;
  // Gives the reservation back on every return below, success or failure, so edits neither add to
  // the count of failed sign-ins nor clear it.
  chain::ReleaseOnReturn release(*attempt);
  PartnerEditRequest body;
  if (!response::DecodeJSON(w, r, body)) return;
  if (errs::Result<void> updated =
          record.parts.service->UpdatePartner(r.context, body.revision, body.partner);
      !updated) {
    return response::Error(w, updated.error());
  }
  // Unlike the pharmacy edit, this one answers 204 without a view; a page that wants the new state
  // reads it with GET.
  response::NoContent(w);
}

}  // namespace

// GET and PUT of one path share a handler that tells them apart by r.method, so a further method
// registered here needs its own branch there.
void RegisterPharmacyRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/server-management/pharmacy", Route(record, PharmacyRoute));
  mux.Handle("PUT /api/v1/server-management/pharmacy", Route(record, PharmacyRoute));
  mux.Handle("GET /api/v1/server-management/pharmacy/logo", Route(record, PharmacyLogoRoute));
  mux.Handle("GET /api/v1/server-management/partner", Route(record, PartnerRoute));
  mux.Handle("PUT /api/v1/server-management/partner", Route(record, PartnerRoute));
}

}  // namespace kalvento::httpapi::console
