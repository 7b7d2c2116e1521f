// The specimen documents, rendered as the pharmacy's current shared
// settings would print them, and the station staff of the pharmacy the
// server serves with their PINs and positions.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/response/json.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::httpapi::console {
namespace {

// The entries sit under a "staff" member, so the answer is an object and not a bare array.
struct StaffList {
  std::vector<auth::StaffAccess> staff;
  static const jsonx::Fields<StaffList>& JsonFields() {
    static const jsonx::Fields<StaffList> f{jsonx::Field<&StaffList::staff>("staff")};
    return f;
  }
};

// The PIN is wiped when the request object goes, which covers every return of StaffPINRoute, a
// failed decode included. The declared destructor also leaves the type without an implicit move:
// std::move on it would copy the PIN, and each copy wipes its own.
struct StaffPINRequest {
  std::optional<std::string> pin;
  std::vector<std::string> positions;
  ~StaffPINRequest() {
    if (pin) ossl::Wipe(*pin);
  }
  static const jsonx::Fields<StaffPINRequest>& JsonFields() {
    static const jsonx::Fields<StaffPINRequest> f{
        jsonx::Field<&StaffPINRequest::pin>("pin"),
        jsonx::Field<&StaffPINRequest::positions>("positions"),
    };
    return f;
  }
};

// The name from the path goes to the source as it came. Faults of the source pass through
// PrintFault, unlike the staff routes, which answer theirs directly.
void SpecimenRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  if (!RefuseQuery(w, r)) return;
  if (!Wired(w, record.sources.specimens)) return;
  NoteAdministrator(w);
  errs::Result<domain::printing::Document> document =
      record.sources.specimens->Specimen(r.context, r.PathValue("name"));
  if (!document) return response::Error(w, printing::PrintFault(document.error()));
  printing::PrintWritePDF(w, *document);
}

// On false the caller returns without writing anything, so the answer is left to the check that
// failed. Admission comes first: a request that is not admitted gets no reply about its query or
// about a missing source.
bool StaffAdministrationAccess(const Record& record, httpx::ResponseWriter& w,
                               const httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return false;
  if (!RefuseQuery(w, r)) return false;
  if (!Wired(w, record.sources.staff)) return false;
  NoteAdministrator(w);
  return true;
}

void StaffListRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!StaffAdministrationAccess(record, w, r)) return;
  errs::Result<std::vector<domain::staff::Entry>> staff = record.sources.staff->Staff(r.context);
  if (!staff) return response::Error(w, staff.error());
  StaffList answer;
  for (const domain::staff::Entry& entry : *staff) answer.staff.push_back(auth::AccessOf(entry));
  response::JSON(w, 200, answer);
}

void StaffPINRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!StaffAdministrationAccess(record, w, r)) return;
  // Declared before decoding, so that even a partly decoded PIN is wiped on the way out.
  StaffPINRequest body;
  if (!response::DecodeJSON(w, r, body)) return;
  errs::Result<domain::staff::Administered> updated = record.sources.staff->UpdatePIN(
      r.context, r.PathValue("accountId"), body.pin, body.positions);
  if (!updated) return response::Error(w, updated.error());
  // A removed member has no access left to show and is answered with 204; the entry is read just
  // for one that remains.
  if (updated->removed) return response::NoContent(w);
  response::JSON(w, 200, auth::AccessOf(updated->entry));
}

}  // namespace

// The names in braces must match the PathValue calls of the handlers, "name" and "accountId".
void RegisterStaffRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/server-management/specimens/{name}", Route(record, SpecimenRoute));
  mux.Handle("GET /api/v1/server-management/staff", Route(record, StaffListRoute));
  mux.Handle("PUT /api/v1/server-management/staff/{accountId}/pin", Route(record, StaffPINRoute));
}

}  // namespace kalvento::httpapi::console
