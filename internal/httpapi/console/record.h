#pragma once

// The console record every route works on, and the steps the routes share:
// the session check, the sign-in bucket, the administrator's activity note
// and the refusal of query parameters. Built once; its members are shared
// services, so the routes' copies share state.

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/httpapi/console/console.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/server/sessionpolicy/store.h"
#include "internal/store/changefeed/feed.h"

namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::console {

struct Record {
  bool recovering = false;
  Sources sources;
  store::changefeed::ChangePublisher* change_publisher = nullptr;
  std::shared_ptr<sessionpolicy::SessionPolicy> policy;
  Parts parts;
  std::optional<kalvento::auth::Throttle> throttle;
};
using RecordPtr = std::shared_ptr<const Record>;

// The session check of every protected route: the token of the one console
// cookie, within the policy's idle window (900 s without a policy; a stored
// value out of bounds is internal.error). A background check (asked for, or
// a non-blank X-Kalvento-Background header) never moves the idle mark.
errs::Result<void> Require(const Record& record, const httpx::Request& r, bool background);
// Require, the fault answered; false after answering.
bool Admit(const Record& record, httpx::ResponseWriter& w, const httpx::Request& r,
           bool background);

// The value of the one console cookie; empty with none or two or more.
std::string Token(const httpx::Request& r);

// An attempt in the console's sign-in bucket, or the refusal answered with
// its Retry-After. The caller settles it on every way out (ReleaseOnReturn).
std::optional<kalvento::auth::Reservation> Reserve(const Record& record, httpx::ResponseWriter& w);

// The administrator's activity on the request log, when the writer takes it.
void NoteAdministrator(httpx::ResponseWriter& w);

// request.invalid_parameter for any query text; false after answering.
bool RefuseQuery(httpx::ResponseWriter& w, const httpx::Request& r);
// request.invalid_parameter for a query that does not parse or names a
// parameter outside the names; false after answering. Values are not
// checked here.
bool QueryWithin(httpx::ResponseWriter& w, const httpx::Request& r,
                 std::initializer_list<std::string_view> names);
// internal.unavailable when the source is missing; false after answering.
template <class T>
bool Wired(httpx::ResponseWriter& w, const T& source);
void AnswerUnavailable(httpx::ResponseWriter& w);

template <class T>
bool Wired(httpx::ResponseWriter& w, const T& source) {
  if (source) return true;
  AnswerUnavailable(w);
  return false;
}

// The session cookie with the token, and the cookie that clears it.
void SetSessionCookie(httpx::ResponseWriter& w, const Record& record, std::string_view token);
void ClearSessionCookie(httpx::ResponseWriter& w);

// A body that may be absent or "{}" but names no member.
struct EmptyObject {
  static const jsonx::Fields<EmptyObject>& JsonFields();
};

// The management configuration must load (setup.incomplete before the
// first set-up); false after answering its fault.
bool ManagementLoaded(const Record& record, httpx::ResponseWriter& w, const httpx::Request& r);

// The route groups of the table.
void RegisterSessionRoutes(chain::APIMux& mux, const RecordPtr& record);
void RegisterSetupRoutes(chain::APIMux& mux, const RecordPtr& record);
void RegisterPolicyRoutes(chain::APIMux& mux, const RecordPtr& record);
void RegisterRecoveryTargetRoutes(chain::APIMux& mux, const RecordPtr& record);
void RegisterBackupRoutes(chain::APIMux& mux, const RecordPtr& record);
void RegisterWorkstationRoutes(chain::APIMux& mux, const RecordPtr& record);
void RegisterSyncRoutes(chain::APIMux& mux, const RecordPtr& record);
void RegisterReportRoutes(chain::APIMux& mux, const RecordPtr& record);
void RegisterStockRoutes(chain::APIMux& mux, const RecordPtr& record);
void RegisterPharmacyRoutes(chain::APIMux& mux, const RecordPtr& record);
void RegisterSharedSettingsRoutes(chain::APIMux& mux, const RecordPtr& record);
void RegisterStaffRoutes(chain::APIMux& mux, const RecordPtr& record);
void RegisterFeedRoutes(chain::APIMux& mux, const RecordPtr& record);
// The reduced table of recovery mode.
void RegisterRecoveryRoutes(chain::APIMux& mux, const RecordPtr& record,
                            ServerRecoveryStatusReader status);

// The state pages, shared with recovery mode.
void ShellState(const Record& record, httpx::ResponseWriter& w, httpx::Request& r);
void State(const Record& record, httpx::ResponseWriter& w, httpx::Request& r);
void Login(const Record& record, httpx::ResponseWriter& w, httpx::Request& r);
void Logout(const Record& record, httpx::ResponseWriter& w, httpx::Request& r);

// A handler of the record.
using RouteFunc = void (*)(const Record&, httpx::ResponseWriter&, httpx::Request&);
httpx::Handler Route(const RecordPtr& record, RouteFunc route);

}  // namespace kalvento::httpapi::console
