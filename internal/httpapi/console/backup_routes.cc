// The manual backups of the server and the window's check of backup access.

#include <string>
#include <utility>
#include <vector>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/tenant/tenant.h"

namespace kalvento::httpapi::console {
namespace {

struct ServerBackupView {
  std::string id;
  response::Instant created_at;
  std::int64_t size_bytes = 0;
  static const jsonx::Fields<ServerBackupView>& JsonFields() {
    using T = ServerBackupView;
    static const jsonx::Fields<T> f{
        jsonx::Field<&T::id>("id"),
        jsonx::Field<&T::created_at>("createdAt"),
        jsonx::Field<&T::size_bytes>("sizeBytes"),
    };
    return f;
  }
};

ServerBackupView BackupViewOf(const ServerBackup& backup) {
  return ServerBackupView{backup.id, response::Instant(backup.created_at), backup.size_bytes};
}

struct ServerBackupList {
  std::vector<ServerBackupView> backups;
  static const jsonx::Fields<ServerBackupList>& JsonFields() {
    static const jsonx::Fields<ServerBackupList> f{
        jsonx::Field<&ServerBackupList::backups>("backups")};
    return f;
  }
};

struct BackupAccessActor {
  std::string user_id = "admin";
  std::string role = "server_admin";
  static const jsonx::Fields<BackupAccessActor>& JsonFields() {
    static const jsonx::Fields<BackupAccessActor> f{
        jsonx::Field<&BackupAccessActor::user_id>("userId"),
        jsonx::Field<&BackupAccessActor::role>("role"),
    };
    return f;
  }
};

void BackupsRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  const bool create = r.method == "POST";
  if (!Admit(record, w, r, /*background=*/!create)) return;
  NoteAdministrator(w);
  if (!ManagementLoaded(record, w, r)) return;
  ServerBackups* backups = record.sources.backups.get();
  if (!Wired(w, backups)) return;
  if (!create) {
    errs::Result<std::vector<ServerBackup>> listed = backups->List(r.context);
    if (!listed) return response::Error(w, listed.error());
    ServerBackupList answer;
    for (const ServerBackup& backup : *listed) answer.backups.push_back(BackupViewOf(backup));
    return response::JSON(w, 200, answer);
  }
  EmptyObject body;
  if (!response::DecodeJSON(w, r, body)) return;
  errs::Result<ServerBackup> created = backups->Create(r.context);
  if (!created) return response::Error(w, created.error());
  if (record.change_publisher != nullptr) {
    const std::string_view topics[] = {"backups"};
    record.change_publisher->Publish(tenant::Platform(), topics);
  }
  response::JSON(w, 201, BackupViewOf(*created));
}

// A GET (the window asking whether backups may be offered) never renews the
// session; a POST (before an operation starts) does.
void BackupAccessRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/r.method == "GET")) return;
  if (!ManagementLoaded(record, w, r)) return;
  NoteAdministrator(w);
  w.header().Set("Cache-Control", "no-store");
  response::JSON(w, 200, BackupAccessActor{});
}

}  // namespace

void RegisterBackupRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/server-management/backups", Route(record, BackupsRoute));
  mux.Handle("POST /api/v1/server-management/backups", Route(record, BackupsRoute));
  mux.Handle("GET /api/v1/server-management/backup-access", Route(record, BackupAccessRoute));
  mux.Handle("POST /api/v1/server-management/backup-access", Route(record, BackupAccessRoute));
}

}  // namespace kalvento::httpapi::console
