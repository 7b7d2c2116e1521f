#include "internal/httpapi/auth_routes.h"

#include <utility>

#include "internal/httpapi/accounts_routes.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/notes.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/route_faults.h"
#include "internal/httpapi/router.h"
#include "internal/httpapi/session.h"
#include "internal/httpapi/station/station.h"
#include "internal/httpapi/throttle.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/activity.h"
#include "internal/platform/ossl/secret_json.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/setup/repository.h"
#include "internal/services/signin/translate.h"

namespace kalvento::httpapi {

const jsonx::Fields<UserView>& UserView::JsonFields() {
  static const jsonx::Fields<UserView> fields{
      jsonx::Field<&UserView::id>("id"),
      jsonx::Field<&UserView::display_name>("displayName"),
      jsonx::Field<&UserView::avatar_url>("avatarUrl"),
      jsonx::Field<&UserView::role>("role"),
  };
  return fields;
}

const jsonx::Fields<PharmacyView>& PharmacyView::JsonFields() {
  static const jsonx::Fields<PharmacyView> fields{
      jsonx::Field<&PharmacyView::id>("id"),
      jsonx::Field<&PharmacyView::name>("name"),
      jsonx::Field<&PharmacyView::language>("language"),
  };
  return fields;
}

const jsonx::Fields<SessionMeta>& SessionMeta::JsonFields() {
  static const jsonx::Fields<SessionMeta> fields{
      jsonx::Field<&SessionMeta::expires_at>("expiresAt"),
      jsonx::Field<&SessionMeta::idle_timeout_seconds>("idleTimeoutSeconds"),
      jsonx::Field<&SessionMeta::session_version>("sessionVersion"),
  };
  return fields;
}

const jsonx::Fields<WorkstationView>& WorkstationView::JsonFields() {
  static const jsonx::Fields<WorkstationView> fields{
      jsonx::Field<&WorkstationView::id>("id"),
      jsonx::Field<&WorkstationView::hostname>("hostname"),
  };
  return fields;
}

const jsonx::Fields<SessionView>& SessionView::JsonFields() {
  static const jsonx::Fields<SessionView> fields{
      jsonx::Field<&SessionView::user>("user"),
      jsonx::Field<&SessionView::pharmacy>("pharmacy"),
      jsonx::Field<&SessionView::session>("session"),
      jsonx::Field<&SessionView::workstation>("workstation"),
      jsonx::Field<&SessionView::device_id>("device_id", jsonx::kOmitEmpty),
  };
  return fields;
}

namespace {

using OptionsPtr = std::shared_ptr<const Options>;

constexpr std::string_view kAvatarRoute = "/api/v1/account/avatar";

const ctx::Key<bool> kDeviceSessionKey;

// The secrets go straight into holders that wipe them.
struct LoginRequest {
  std::string email;
  ossl::SecretBytes password;
  ossl::SecretBytes code;

  static const jsonx::Fields<LoginRequest>& JsonFields() {
    static const jsonx::Fields<LoginRequest> fields{
        jsonx::Field<&LoginRequest::email>("email"),
        jsonx::Field<&LoginRequest::password>("password"),
        jsonx::Field<&LoginRequest::code>("code"),
    };
    return fields;
  }
};

logx::Logger LoggerOf(const Options& options) {
  return options.logger ? *options.logger : logx::Default();
}

std::int64_t WholeSeconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

std::string PharmacyLanguage(const Options& options, const ctx::Context& c) {
  if (options.pharmacy_language) return options.pharmacy_language(c);
  if (options.setup_record) {
    if (auto config = options.setup_record->Current(c); config) return (*config)->language;
  }
  return "";
}

SessionView ViewOf(const signin::Result& result, clock::Instant expiry, std::int64_t idle_seconds,
                   std::uint64_t version, std::string language, std::string workstation_id) {
  SessionView view;
  view.user =
      UserView{result.account.user_id, result.profile.user.display_name,
               result.demo ? "" : std::string(kAvatarRoute),
               result.profile.user.role.empty() ? result.account.role : result.profile.user.role};
  view.pharmacy =
      PharmacyView{result.account.pharmacy_id, result.profile.pharmacy.name, std::move(language)};
  view.session = SessionMeta{response::Instant(expiry), idle_seconds, version};
  view.workstation = WorkstationView{std::move(workstation_id), result.hostname};
  return view;
}

void RecordAccount(const Options& options, const ctx::Context& c, const tenant::ID& tenant,
                   const signin::Result& result) {
  if (!options.roster || result.demo) return;
  domain::settings::RosterEntry entry;
  entry.id = std::string(textfold::TrimSpace(result.account.user_id));
  entry.name = std::string(textfold::TrimSpace(result.profile.user.display_name));
  entry.username = std::string(textfold::TrimSpace(result.account.username));
  entry.role = std::string(textfold::TrimSpace(result.account.role));
  entry.active = true;
  if (entry.id.empty()) return;
  if (errs::Result<void> recorded = options.roster->RecordAccount(c, tenant, entry); !recorded) {
    LoggerOf(options).Warn(
        "the signed-in account could not be recorded, so it stays off the accounts screen",
        "pharmacy", tenant.String(), "error", recorded.error().Message());
  }
}

errs::Error ScopeFault(const signin::Result& result, const errs::Error& err) {
  if (!errs::Is(err, tenant::kErrReservedIdentifier)) return apperr::Internal(err);
  apperr::Error fault = apperr::New("tenant.reserved").Wrap(err);
  errs::Result<std::optional<apperr::Params>> params =
      apperr::NewParams({{"pharmacy", result.account.pharmacy_id}});
  return params ? fault.WithParams(*params) : fault;
}

void SetSessionCookie(httpx::ResponseWriter& w, const SessionOptions& sessions,
                      const std::string& token) {
  // A cookie without a positive lifetime would be deleted on arrival; it
  // then lives as long as the token.
  std::chrono::nanoseconds lifetime = sessions.cookie.lifetime;
  if (lifetime <= std::chrono::nanoseconds::zero()) lifetime = sessions.signer->Lifetime();
  std::string cookie = std::string(kSessionCookie) + "=" + token +
                       "; Path=/; Max-Age=" + std::to_string(WholeSeconds(lifetime)) + "; HttpOnly";
  if (sessions.cookie.secure) cookie += "; Secure";
  cookie += "; SameSite=Lax";
  w.header().Add("Set-Cookie", cookie);
}

errs::Result<SessionView> EstablishSession(const ctx::Context& c, httpx::ResponseWriter& w,
                                           const Options& options, const signin::Result& result) {
  errs::Result<tenant::ID> scope = result.Scope();
  if (!scope) return errs::Fail(ScopeFault(result, scope.error()));
  const tenant::ID tenant = *scope;
  std::string workstation_id;
  if (options.workstation) {
    KV_ASSIGN_OR_RETURN(domain::stations::WorkstationStation station,
                        options.workstation->Current(c, tenant));
    workstation_id = station.id;
  }
  const authz::Role role = RoleOf(result.account.role);
  const SessionOptions& sessions = *options.sessions;
  errs::Result<std::string> token = sessions.signer->Issue(auth::Identity{
      .subject = result.account.user_id,
      .scope = authz::Scope::kTenant,
      .tenant = tenant,
      .role = role,
      .version = result.session_version,
  });
  if (!token) return errs::Fail(apperr::Internal(token.error()));
  errs::Result<auth::Session> issued = sessions.signer->Verify(*token);
  if (!issued) return errs::Fail(apperr::Internal(issued.error()));
  KV_ASSIGN_OR_RETURN(const std::chrono::nanoseconds window, IdleTimeout(&sessions, c));
  const std::string key = auth::ActivityKey(*token);
  if (errs::Result<void> configured = sessions.activity->Configure(key, issued->expires_at, window);
      !configured) {
    return errs::Fail(apperr::Internal(configured.error()));
  }
  SetSessionCookie(w, sessions, *token);
  NoteRequestActivity(w, RequestActivity{result.account.user_id, authz::String(role),
                                         options.activity_device_id, tenant});
  if (options.account_sessions && !result.demo) {
    options.account_sessions->Adopt(key, result, issued->expires_at);
  }
  RecordAccount(options, c, tenant, result);
  return ViewOf(result, issued->expires_at, WholeSeconds(window), result.session_version,
                PharmacyLanguage(options, c), workstation_id);
}

void HandleLogin(const Options& options, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!options.sign_in || !options.sessions) {
    response::Error(w, Unavailable());
    return;
  }
  const std::optional<auth::Reservation> reserved =
      ReserveAttempt(w, r, options.login_throttle, auth::Kind::kLogin);
  if (!reserved) return;
  const ReleaseOnReturn release(*reserved);
  LoginRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  errs::Result<signin::Result> result = options.sign_in->SignIn(
      r.context, accounts::Credentials{std::move(request.email), std::move(request.password),
                                       std::move(request.code)});
  if (!result) {
    SettleFailure(*reserved, result.error());
    WriteRetryAfter(w, result.error());
    response::Error(w, result.error());
    return;
  }
  reserved->Succeed();
  errs::Result<SessionView> view = EstablishSession(r.context, w, options, *result);
  if (!view) {
    response::Error(w, view.error());
    return;
  }
  response::JSON(w, 200, *view);
}

void HandleLogout(const Options& options, httpx::ResponseWriter& w, httpx::Request& r) {
  EndSession(w, r, options);
  response::NoContent(w);
}

void ServeSession(const Options& options, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<auth::Session> session = SessionFrom(r.context);
  if (!session) {
    response::Error(w, apperr::New("auth.required"));
    return;
  }
  const std::string key = SessionKeyFrom(r.context);
  errs::Result<std::chrono::nanoseconds> window =
      IdleTimeout(options.sessions ? &*options.sessions : nullptr, r.context);
  if (!window) {
    response::Error(w, window.error());
    return;
  }
  const std::string workstation_id = station::From(r.context);
  std::string language = PharmacyLanguage(options, r.context);
  const std::string role_text = authz::String(session->role);

  SessionView view;
  if (session->tenant.IsDemo()) {
    signin::Result demo = signin::DemoResult();
    demo.account.user_id = session->subject;
    demo.account.pharmacy_id = session->tenant.String();
    demo.account.role = role_text;
    view = ViewOf(demo, session->expires_at, WholeSeconds(*window), 1, std::move(language),
                  workstation_id);
  } else {
    if (!options.account_sessions) {
      response::Error(w, Unavailable());
      return;
    }
    errs::Result<signin::AccountState> state = options.account_sessions->Check(r.context, key);
    errs::Error failure;
    if (!state) {
      failure = signin::TranslateError(state.error());
    } else if (state->session_version == 0 || state->session_version != session->version) {
      failure = apperr::New("auth.session_invalidated");
    }
    if (failure) {
      EndSession(w, r, options);
      response::Error(w, failure);
      return;
    }
    signin::Result current;
    current.account.user_id = session->subject;
    current.account.pharmacy_id = session->tenant.String();
    current.account.role = role_text;
    current.profile = state->profile;
    current.hostname = state->hostname;
    view = ViewOf(current, session->expires_at, WholeSeconds(*window), state->session_version,
                  std::move(language), workstation_id);
  }
  if (const bool* device = r.context.Value(kDeviceSessionKey); device != nullptr && *device) {
    view.device_id = options.activity_device_id;
  }
  response::JSON(w, 200, view);
}

}  // namespace

authz::Role RoleOf(std::string_view role) {
  return role == "admin" ? authz::Role::kAdmin : authz::Role::kPharmacist;
}

ctx::Context WithDeviceSessionRequest(const ctx::Context& parent) {
  return ctx::WithValue(parent, kDeviceSessionKey, true);
}

httpx::Handler HandleSession(OptionsPtr options) {
  return [options = std::move(options)](httpx::ResponseWriter& w, httpx::Request& r) {
    ServeSession(*options, w, r);
  };
}

void RegisterAuthRoutes(APIMux& mux, const Options& options) {
  auto shared = std::make_shared<const Options>(options);
  mux.Handle("POST /api/v1/auth/login",
             [shared](httpx::ResponseWriter& w, httpx::Request& r) { HandleLogin(*shared, w, r); });
  mux.Handle("POST /api/v1/auth/logout", [shared](httpx::ResponseWriter& w, httpx::Request& r) {
    HandleLogout(*shared, w, r);
  });
  mux.Handle("GET /api/v1/auth/session", HandleSession(shared));
  httpx::Handler accounts = HandleAccounts(options.accounts);
  mux.Handle("GET /api/v1/accounts", accounts);
  mux.Handle("POST /api/v1/accounts/refresh", accounts);
  mux.Handle("POST /api/v1/auth/password", HandleChangePassword(shared));
}

}  // namespace kalvento::httpapi
