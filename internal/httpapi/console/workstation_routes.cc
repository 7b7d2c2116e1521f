// The paired workstations: their list with presence, the revocation of one,
// the server connection file a workstation imports, and the pairing
// candidates waiting for the administrator's approval.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/httpapi/console/record.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/router.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/services/network/networkpairing/clients.h"
#include "internal/services/server/servermanagement/pairing.h"
#include "internal/services/server/servermanagement/service.h"

namespace kalvento::httpapi::console {
namespace {

inline constexpr std::size_t kConnectionDocumentCap = 65536;
inline constexpr std::size_t kApprovalBodyCap = 8192;
inline constexpr std::string_view kConnectionFileName = "kalvento-server-connection.json";

struct ClientList {
  std::vector<networkpairing::Client> clients;
  static const jsonx::Fields<ClientList>& JsonFields() {
    static const jsonx::Fields<ClientList> f{jsonx::Field<&ClientList::clients>("clients")};
    return f;
  }
};

errs::Error ApprovalBodyTooLarge() {
  return apperr::New("request.body_too_large")
      .WithParams(*apperr::NewParams({{"limit", static_cast<std::int64_t>(kApprovalBodyCap)}}));
}

bool JSONMediaType(std::string_view content_type) {
  const std::string_view type = textfold::TrimSpace(content_type.substr(0, content_type.find(';')));
  return textfold::EqualFold(type, "application/json");
}

// The small-body rules of the pairing calls: at most 8192 bytes of a JSON
// object, no member name repeated within an object (compared lower-cased),
// no unknown member; the bytes are wiped when decoding ends.
errs::Result<void> DecodeApproval(httpx::Request& r, networksetup::ApprovalRequest& out) {
  if (r.content_length > static_cast<std::int64_t>(kApprovalBodyCap)) {
    return errs::Fail(ApprovalBodyTooLarge());
  }
  if (!JSONMediaType(r.header.Get("Content-Type"))) {
    return errs::Fail(apperr::New("request.unsupported_media_type"));
  }
  const errs::Error malformed = apperr::Invalid("request.malformed_json");
  if (r.body == nullptr) return errs::Fail(malformed);
  errs::Result<std::string> read = httpx::ReadUpTo(*r.body, kApprovalBodyCap + 1);
  if (!read) return errs::Fail(malformed);
  std::string text = std::move(*read);
  struct WipeOnReturn {
    std::string& text;
    ~WipeOnReturn() { ossl::Wipe(text); }
  } wipe{text};
  if (text.size() > kApprovalBodyCap) return errs::Fail(ApprovalBodyTooLarge());
  const std::string_view trimmed = textfold::TrimSpace(text);
  if (!utf8::Valid(text) || trimmed.empty() || trimmed.front() != '{') {
    return errs::Fail(malformed);
  }
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.duplicates = jsonx::Duplicates::kRefuseIgnoringCase;
  options.match = jsonx::MemberMatch::kExact;
  options.reject_invalid_utf8 = true;
  if (!jsonx::Decode(text, out, options)) return errs::Fail(malformed);
  return {};
}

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
  w.header().Set("Content-Type", "application/json; charset=utf-8");
  w.header().Set("Content-Disposition",
                 "attachment; filename=\"" + std::string(kConnectionFileName) + "\"");
  w.header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  errs::Discard(w.Write(*document));  // the window may have gone; nobody is left to tell
}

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
  networksetup::ApprovalRequest body;
  if (errs::Result<void> decoded = DecodeApproval(r, body); !decoded) {
    return response::Error(w, decoded.error());
  }
  if (errs::Result<void> approved = record.parts.pairing->Approve(r.context, Token(r), body.id);
      !approved) {
    return response::Error(w, approved.error());
  }
  response::NoContent(w);
}

}  // namespace

void RegisterWorkstationRoutes(APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/server-management/clients", Route(record, ClientsRoute));
  mux.Handle("POST /api/v1/server-management/clients/{id}/revoke",
             Route(record, RevokeClientRoute));
  if (record->parts.exporter) {
    mux.Handle("GET /api/v1/server-management/connection", Route(record, ConnectionRoute));
  }
  if (record->parts.pairing != nullptr) {
    mux.Handle("GET /api/v1/server-management/pairing-candidates", Route(record, CandidatesRoute));
    mux.Handle("POST /api/v1/server-management/pairing-approval", Route(record, ApproveRoute));
  }
}

}  // namespace kalvento::httpapi::console
