// The partner's customer mail templates of the pharmacy the server serves,
// and the console's own change feed, which the pages poll.

#include <optional>
#include <string>
#include <string_view>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/settings/settings_routes.h"
#include "internal/httpapi/system_routes.h"

namespace kalvento::httpapi::console {
namespace {

void MailTemplateListRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  const std::optional<std::string_view> kind = settings::MailTemplateKind(w, r);
  if (!kind) return;
  if (!Wired(w, record.sources.mail_templates)) return;
  NoteAdministrator(w);
  settings::WriteMailTemplates(w, record.sources.mail_templates->MailTemplates(r.context, *kind));
}

// Polling the feed never keeps a session alive.
void DataChangesRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/true)) return;
  NoteAdministrator(w);
  const std::optional<std::string> cursor = ChangeCursor(w, r);
  if (!cursor) return;
  if (!Wired(w, record.sources.changes)) return;
  WriteDataChanges(w, record.sources.changes->Read(r.context, *cursor));
}

}  // namespace

void RegisterFeedRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/server-management/data-changes", Route(record, DataChangesRoute));
  mux.Handle("GET /api/v1/server-management/mail-templates", Route(record, MailTemplateListRoute));
}

}  // namespace kalvento::httpapi::console
