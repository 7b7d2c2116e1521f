// Recovery: the reduced console of recovery mode, and the four routes of the
// full console that configure the recovery target.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ossl/secret.h"
#include "internal/protocols/serverinstallation/database_forms.h"
#include "internal/services/server/servermanagement/service.h"

namespace kalvento::httpapi::console {

const jsonx::Fields<RecoveryDatabaseConnection>& RecoveryDatabaseConnection::JsonFields() {
  using T = RecoveryDatabaseConnection;
  static const jsonx::Fields<T> f{
      jsonx::Field<&T::host>("host"),
      jsonx::Field<&T::user>("user"),
      jsonx::Field<&T::password>("password"),
  };
  return f;
}

const jsonx::Fields<RecoveryDatabase>& RecoveryDatabase::JsonFields() {
  using T = RecoveryDatabase;
  static const jsonx::Fields<T> f{
      jsonx::Field<&T::host>("host"),
      jsonx::Field<&T::user>("user"),
      jsonx::Field<&T::password>("password"),
      jsonx::Field<&T::name>("name"),
  };
  return f;
}

const jsonx::Fields<RecoveryTargetRequest>& RecoveryTargetRequest::JsonFields() {
  using T = RecoveryTargetRequest;
  static const jsonx::Fields<T> f{
      jsonx::Field<&T::database>("database"),
      jsonx::Field<&T::dedicated_target>("dedicatedTarget"),
  };
  return f;
}

const jsonx::Fields<ServerRecoveryStatus>& ServerRecoveryStatus::JsonFields() {
  using T = ServerRecoveryStatus;
  static const jsonx::Fields<T> f{
      jsonx::Field<&T::phase>("phase"),
      jsonx::Field<&T::operation_id>("operationId"),
      jsonx::Field<&T::backup_id>("backupId"),
      jsonx::Field<&T::safety_backup_id>("safetyBackupId"),
  };
  return f;
}

namespace {

struct RecoveryTargetView {
  bool configured = false;
  std::string database_name{};
  std::optional<response::Instant> verified_at{};
  static const jsonx::Fields<RecoveryTargetView>& JsonFields() {
    using T = RecoveryTargetView;
    static const jsonx::Fields<T> f{
        jsonx::Field<&T::configured>("configured"),
        jsonx::Field<&T::database_name>("databaseName", jsonx::kOmitEmpty),
        jsonx::Field<&T::verified_at>("verifiedAt", jsonx::kOmitEmpty),
    };
    return f;
  }
};

RecoveryTargetView RecoveryTargetViewOf(const RecoveryTargetStatus& status) {
  RecoveryTargetView view{.configured = status.configured};
  if (!status.configured) return view;
  view.database_name = status.database_name;
  view.verified_at = response::Instant(status.verified_at);
  return view;
}

// The same answer as the installation's database step gives.
app::installation::NativeDatabaseList DatabaseListOf(std::vector<recoverytarget::Found> found) {
  app::installation::NativeDatabaseList list;
  for (recoverytarget::Found& f : found) {
    list.databases.push_back(f.name);
    if (!f.use.empty()) list.database_use.push_back({std::move(f.name), std::move(f.use)});
  }
  return list;
}

// The request records' password is wiped once the request is done.
template <class T>
struct Wiped {
  T value;
  ~Wiped() { ossl::Wipe(PasswordOf(value)); }
  static std::string& PasswordOf(RecoveryDatabaseConnection& v) { return v.password; }
  static std::string& PasswordOf(RecoveryTargetRequest& v) { return v.database.password; }
};

void PublishBackups(const Record& record) {
  if (record.change_publisher == nullptr) return;
  const std::string_view topics[] = {"backups"};
  record.change_publisher->Publish(tenant::Platform(), topics);
}

void RecoveryTargetRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/r.method == "GET")) return;
  NoteAdministrator(w);
  if (!ManagementLoaded(record, w, r)) return;
  ServerRecoveryTarget* target = record.sources.recovery_target.get();
  if (!Wired(w, target)) return;
  if (r.url.path.ends_with("/databases")) {
    Wiped<RecoveryDatabaseConnection> body;
    if (!response::DecodeJSON(w, r, body.value)) return;
    errs::Result<std::vector<recoverytarget::Found>> found =
        target->Discover(r.context, {body.value.host, body.value.user, body.value.password});
    if (!found) return response::Error(w, found.error());
    return response::JSON(w, 200, DatabaseListOf(std::move(*found)));
  }
  if (r.method == "GET") {
    errs::Result<RecoveryTargetStatus> status = target->Current(r.context);
    if (!status) return response::Error(w, status.error());
    return response::JSON(w, 200, RecoveryTargetViewOf(*status));
  }
  Wiped<RecoveryTargetRequest> body;
  if (!response::DecodeJSON(w, r, body.value)) return;
  // Refused before any database server is contacted.
  if (!body.value.dedicated_target) {
    return response::Error(w, apperr::Invalid("request.invalid_parameter"));
  }
  const RecoveryDatabase& named = body.value.database;
  const recoverytarget::Database database{{named.host, named.user, named.password}, named.name};
  if (r.method == "POST") {
    errs::Result<void> probed = target->Probe(r.context, database, true);
    if (!probed) return response::Error(w, probed.error());
    return response::NoContent(w);
  }
  errs::Result<RecoveryTargetStatus> saved = target->Save(r.context, database, true);
  // A failure of the server side may have left a changed record behind; a
  // refusal changed nothing.
  if (saved || apperr::StatusOf(saved.error()) >= 500) PublishBackups(record);
  if (!saved) return response::Error(w, saved.error());
  response::JSON(w, 200, RecoveryTargetViewOf(*saved));
}

// The recovery console's routes all first ask for the recovery status.
bool RecoveryReadable(const ServerRecoveryStatusReader& status, httpx::ResponseWriter& w,
                      const httpx::Request& r) {
  if (status(r.context)) return true;
  AnswerUnavailable(w);
  return false;
}

// The state pages in recovery mode need a completed set-up.
bool RecoveryManagementReady(const Record& record, httpx::ResponseWriter& w,
                             const httpx::Request& r) {
  errs::Result<bool> required = record.parts.service->Required(r.context);
  if (required && !*required) return true;
  AnswerUnavailable(w);
  return false;
}

using Guarded = void (*)(const Record&, httpx::ResponseWriter&, httpx::Request&);

httpx::Handler RecoveryRoute(const RecordPtr& record, const ServerRecoveryStatusReader& status,
                             Guarded next, bool ready_first) {
  return [record, status, next, ready_first](httpx::ResponseWriter& w, httpx::Request& r) {
    if (!RecoveryReadable(status, w, r)) return;
    if (ready_first && !RecoveryManagementReady(*record, w, r)) return;
    next(*record, w, r);
  };
}

}  // namespace

void RegisterRecoveryTargetRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/server-management/recovery-target", Route(record, RecoveryTargetRoute));
  mux.Handle("PUT /api/v1/server-management/recovery-target", Route(record, RecoveryTargetRoute));
  mux.Handle("POST /api/v1/server-management/recovery-target/databases",
             Route(record, RecoveryTargetRoute));
  mux.Handle("POST /api/v1/server-management/recovery-target/probe",
             Route(record, RecoveryTargetRoute));
}

void RegisterRecoveryRoutes(chain::APIMux& mux, const RecordPtr& record,
                            ServerRecoveryStatusReader status) {
  mux.Handle("GET /api/v1/setup/state", RecoveryRoute(record, status, ShellState, true));
  mux.Handle("GET /api/v1/server-management/state", RecoveryRoute(record, status, State, true));
  mux.Handle("POST /api/v1/server-management/login", RecoveryRoute(record, status, Login, false));
  mux.Handle("POST /api/v1/server-management/logout", RecoveryRoute(record, status, Logout, false));
  mux.Handle("GET /api/v1/server-management/recovery",
             [record, status](httpx::ResponseWriter& w, httpx::Request& r) {
               if (!RecoveryReadable(status, w, r)) return;
               if (!Admit(*record, w, r, /*background=*/true)) return;
               errs::Result<ServerRecoveryStatus> now = status(r.context);
               if (!now) return AnswerUnavailable(w);
               response::JSON(w, 200, *now);
             });
}

}  // namespace kalvento::httpapi::console
