// The paired workstations: their list with presence, the revocation of one,
// the server connection file a workstation imports, and the pairing
// candidates waiting for the administrator's approval.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/console/body_rules.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/network/networkpairing/clients.h"
#include "internal/services/server/servermanagement/pairing.h"
#include "internal/services/server/servermanagement/service.h"

namespace kalvento::httpapi::console {
namespace {

// The largest document handed out, in bytes: 65536 still passes, 65537 is refused.
inline constexpr std::size_t kConnectionDocumentCap = 65536;
inline constexpr std::string_view kConnectionFileName = "kalvento-server-connection.json";

// With no workstation paired the list is still written, as {"clients":[]}.
struct ClientList {
  std::vector<networkpairing::Client> clients;
  static const jsonx::Fields<ClientList>& JsonFields() {
    static const jsonx::Fields<ClientList> f{jsonx::Field<&ClientList::clients>("clients")};
    return f;
  }
};

// Parameters after the first semicolon are ignored, and so is case: "Application/JSON;
// charset=utf-8" is accepted. Without a semicolon find gives npos, and substr then takes the whole
// text.
bool JSONMediaType(std::string_view content_type) {
  const std::string_view type = textfold::TrimSpace(content_type.substr(0, content_type.find(';')));
  return textfold::EqualFold(type, "application/json");
}

// The pairing calls' small-body rules; the bytes are wiped when decoding
// ends.
errs::Result<networksetup::ApprovalRequest> DecodeApproval(httpx::Request& r) {
  // A declared length over the cap is refused before any byte is read. The cap is cast to keep the
  // comparison signed. The header alone proves nothing about the body, so the read below is
  // bounded as well.
  if (r.content_length > static_cast<std::int64_t>(kApprovalBodyCap)) {
    return errs::Fail(ApprovalBodyTooLarge());
  }
  if (!JSONMediaType(r.header.Get("Content-Type"))) {
    return errs::Fail(apperr::New("request.unsupported_media_type"));
  }
  if (r.body == nullptr) return errs::Fail(apperr::Invalid("request.malformed_json"));
  // One byte more than the cap, so a body that fills it exactly can be told from a longer one.
  errs::Result<std::string> read = httpx::ReadUpTo(*r.body, kApprovalBodyCap + 1);
  if (!read) return errs::Fail(apperr::Invalid("request.malformed_json"));
  std::string text = std::move(*read);
  errs::Result<networksetup::ApprovalRequest> decoded = DecodeApprovalBytes(text);
  // Reached whether decoding succeeded or failed. The decoded request must own its text, because
  // the buffer behind it is gone from here on.
  ossl::Wipe(text);
  return decoded;
}

// The local shared_ptr keeps the clients object alive until the answer is written, even if the
// service lets go of it meanwhile. It may be null, which Wired answers.
void ClientsRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  std::shared_ptr<networkpairing::Clients> clients = record.parts.service->Clients();
  if (!Wired(w, clients)) return;
  errs::Result<std::vector<networkpairing::Client>> listed = clients->List(r.context);
  if (!listed) return response::Error(w, listed.error());
  NoteAdministrator(w);
  response::JSON(w, 200, ClientList{std::move(*listed)});
}

void RevokeClientRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  // The body is decoded before anything is revoked, so one with an unexpected member, such as
  // {"why":"x"}, is refused and changes nothing.
  EmptyObject body;
  if (!response::DecodeJSON(w, r, body)) return;
  std::shared_ptr<networkpairing::Clients> clients = record.parts.service->Clients();
  if (!Wired(w, clients)) return;
  if (errs::Result<void> revoked = clients->Revoke(r.context, r.PathValue("id")); !revoked) {
    return response::Error(w, revoked.error());
  }
  NoteAdministrator(w);
  response::NoContent(w);
}

// An exporter that fails and a document that is unusable get the same unavailable answer; the
// exporter's own error is not passed on.
void ConnectionRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  NoteAdministrator(w);
  if (!ManagementLoaded(record, w, r)) return;
  errs::Result<std::string> document = record.parts.exporter(r.context);
  // Only a document a workstation can import is handed out.
  if (!document || document->empty() || document->size() > kConnectionDocumentCap ||
      !jsonx::Parse(*document)) {
    return AnswerUnavailable(w);
  }
  // All headers have to be set before WriteHeader. The attachment form makes a browser save the
  // file under the given name, and no-store keeps it out of caches.
  w.header().Set("Content-Type", "application/json; charset=utf-8");
  w.header().Set("Content-Disposition",
                 "attachment; filename=\"" + std::string(kConnectionFileName) + "\"");
  w.header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  errs::Discard(w.Write(*document));  // the window may have gone; nobody is left to tell
}

// The pairing part is used without a null test, since the route exists just where that part was
// present at registration.
void CandidatesRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  NoteAdministrator(w);
  errs::Result<std::vector<servermanagement::CandidateView>> listed =
      record.parts.pairing->List(r.context, Token(r));
  if (!listed) return response::Error(w, listed.error());
  response::JSON(w, 200, networksetup::Candidates{std::move(*listed)});
}

void ApproveRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  NoteAdministrator(w);
  // Nothing but the id is taken from the body; the approving session is named by the token of the
  // request.
  errs::Result<networksetup::ApprovalRequest> body = DecodeApproval(r);
  if (!body) return response::Error(w, body.error());
  if (errs::Result<void> approved = record.parts.pairing->Approve(r.context, Token(r), body->id);
      !approved) {
    return response::Error(w, approved.error());
  }
  response::NoContent(w);
}

}  // namespace

void RegisterWorkstationRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/server-management/clients", Route(record, ClientsRoute));
  mux.Handle("POST /api/v1/server-management/clients/{id}/revoke",
             Route(record, RevokeClientRoute));
  // Tested once, at registration: the exporter and the pairing part must be in the record before
  // this call, or their paths are never registered. They must also stay there, as the handlers use
  // them without asking again. The client routes are registered regardless and look up their
  // clients on each request.
  if (record->parts.exporter) {
    mux.Handle("GET /api/v1/server-management/connection", Route(record, ConnectionRoute));
  }
  if (record->parts.pairing != nullptr) {
    mux.Handle("GET /api/v1/server-management/pairing-candidates", Route(record, CandidatesRoute));
    mux.Handle("POST /api/v1/server-management/pairing-approval", Route(record, ApproveRoute));
  }
}

}  // namespace kalvento::httpapi::console
