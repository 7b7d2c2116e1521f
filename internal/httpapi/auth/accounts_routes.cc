#include "internal/httpapi/auth/accounts_routes.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/authz/policy.h"
#include "internal/platform/ossl/secret_json.h"

namespace kalvento::httpapi::auth {
namespace {

using domain::settings::RosterEntry;

struct DirectoryAccountView {
  std::string id;
  std::string name;
  std::string username;
  std::string role;
  bool active = false;

  static const jsonx::Fields<DirectoryAccountView>& JsonFields() {
    static const jsonx::Fields<DirectoryAccountView> fields{
        jsonx::Field<&DirectoryAccountView::id>("id"),
        jsonx::Field<&DirectoryAccountView::name>("name"),
        jsonx::Field<&DirectoryAccountView::username>("username"),
        jsonx::Field<&DirectoryAccountView::role>("role"),
        jsonx::Field<&DirectoryAccountView::active>("active"),
    };
    return fields;
  }
};

struct StationAccessView {
  std::vector<std::string> positions;
  bool has_pin = false;

  static const jsonx::Fields<StationAccessView>& JsonFields() {
    static const jsonx::Fields<StationAccessView> fields{
        jsonx::Field<&StationAccessView::positions>("positions"),
        jsonx::Field<&StationAccessView::has_pin>("hasPin"),
    };
    return fields;
  }
};

struct AccountsView {
  std::vector<DirectoryAccountView> users;
  std::map<std::string, StationAccessView> staff_stations;

  static const jsonx::Fields<AccountsView>& JsonFields() {
    static const jsonx::Fields<AccountsView> fields{
        jsonx::Field<&AccountsView::users>("users"),
        jsonx::Field<&AccountsView::staff_stations>("staffStations"),
    };
    return fields;
  }
};

struct ChangePasswordRequest {
  ossl::SecretBytes password;
  ossl::SecretBytes new_password;

  static const jsonx::Fields<ChangePasswordRequest>& JsonFields() {
    static const jsonx::Fields<ChangePasswordRequest> fields{
        jsonx::Field<&ChangePasswordRequest::password>("password"),
        jsonx::Field<&ChangePasswordRequest::new_password>("newPassword"),
    };
    return fields;
  }
};

struct NeedsLogin {
  bool needs_login = true;

  static const jsonx::Fields<NeedsLogin>& JsonFields() {
    static const jsonx::Fields<NeedsLogin> fields{
        jsonx::Field<&NeedsLogin::needs_login>("needsLogin")};
    return fields;
  }
};

DirectoryAccountView ViewOf(const RosterEntry& e) {
  return DirectoryAccountView{e.id, e.name, e.username, e.role, e.active};
}

// The accounts of the answer, recording the directory first on a refresh.
errs::Result<std::vector<DirectoryAccountView>> AccountList(
    const AccountsDeps& deps, const httpx::Request& r, const tenant::ID& tenant,
    const kalvento::auth::Session& session) {
  std::vector<DirectoryAccountView> users;
  if (r.method != "POST") {
    KV_ASSIGN_OR_RETURN(std::vector<RosterEntry> roster, deps.cache->Roster(r.context, tenant));
    for (const RosterEntry& e : roster) users.push_back(ViewOf(e));
    return users;
  }
  if (!deps.directory) return errs::Fail(chain::Unavailable());
  KV_ASSIGN_OR_RETURN(auto directory,
                      deps.directory->Directory(r.context, tenant, session.subject));
  for (const accountprotocol::DirectoryAccount& a : directory) {
    const RosterEntry entry{a.id, a.display_name, a.username, a.role, a.active};
    // The accounts recorded before a failure stay recorded.
    KV_TRY(deps.cache->RecordAccount(r.context, tenant, entry));
    users.push_back(ViewOf(entry));
  }
  return users;
}

void ServeAccounts(const AccountsDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!deps.cache || !deps.staff) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
  if (!tenant) return;
  const kalvento::auth::Session session = *chain::SessionFrom(r.context);
  if (errs::Result<void> allowed = authz::Require(chain::PrincipalFrom(r.context, session),
                                                  authz::Capability::kManageStaff, *tenant);
      !allowed) {
    response::Error(w, allowed.error());
    return;
  }
  AccountsView view;
  errs::Result<std::vector<DirectoryAccountView>> users = AccountList(deps, r, *tenant, session);
  if (!users) {
    response::Error(w, users.error());
    return;
  }
  view.users = std::move(*users);
  errs::Result<std::vector<domain::staff::Entry>> entries =
      deps.staff->AdministrationEntries(r.context, *tenant);
  if (!entries) {
    response::Error(w, entries.error());
    return;
  }
  for (const domain::staff::Entry& e : *entries) {
    view.staff_stations.insert_or_assign(
        e.account_id, StationAccessView{StaffPositionNames(e.positions), e.HasPIN()});
  }
  response::JSON(w, 200, view);
}

void ServeChangePassword(const AuthDeps& options, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!options.sign_in || !options.sessions) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
  if (!session) {
    response::Error(w, apperr::New("auth.required"));
    return;
  }
  const std::optional<kalvento::auth::Reservation> reserved =
      chain::ReserveAttempt(w, r, options.password_throttle, kalvento::auth::Kind::kPassword);
  if (!reserved) return;
  const chain::ReleaseOnReturn release(*reserved);
  ChangePasswordRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  errs::Result<void> changed = options.sign_in->ChangePassword(
      r.context,
      accounts::PasswordChange{session->tenant.String(), session->subject,
                               std::move(request.password), std::move(request.new_password)});
  if (!changed) {
    chain::SettleFailure(*reserved, changed.error());
    chain::WriteRetryAfter(w, changed.error());
    response::Error(w, changed.error());
    return;
  }
  reserved->Succeed();
  EndSession(w, r, options);
  response::JSON(w, 200, NeedsLogin{});
}

}  // namespace

void EndSession(httpx::ResponseWriter& w, const httpx::Request& r, const AuthDeps& options) {
  if (options.sessions) chain::ClearSession(w, *options.sessions);
  const std::string key = chain::SessionKeyFrom(r.context);
  if (key.empty()) return;
  if (options.account_sessions) options.account_sessions->Forget(key);
  const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
  if (session && options.sessions) options.sessions->activity->End(key, session->expires_at);
}

httpx::Handler HandleAccounts(AccountsDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    ServeAccounts(deps, w, r);
  };
}

httpx::Handler HandleChangePassword(std::shared_ptr<const AuthDeps> options) {
  return [options = std::move(options)](httpx::ResponseWriter& w, httpx::Request& r) {
    ServeChangePassword(*options, w, r);
  };
}

}  // namespace kalvento::httpapi::auth
