#include "internal/httpapi/auth/auth_routes.h"

#include <utility>

#include "internal/httpapi/auth/accounts_routes.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/notes.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/station/station.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/activity.h"
#include "internal/platform/ossl/secret_json.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/setup/repository.h"
#include "internal/services/signin/translate.h"

namespace kalvento::httpapi::auth {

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
      jsonx::Field<&WorkstationView::label>("label", jsonx::kOmitEmpty),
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

using AuthDepsPtr = std::shared_ptr<const AuthDeps>;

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

logx::Logger LoggerOf(const AuthDeps& options) {
  return options.logger ? *options.logger : logx::Default();
}

std::int64_t WholeSeconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

std::string PharmacyLanguage(const AuthDeps& options, const ctx::Context& c) {
  if (options.language_source) return options.language_source(c);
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
  view.workstation = WorkstationView{std::move(workstation_id), result.hostname, ""};
  return view;
}

void RecordAccount(const AuthDeps& options, const ctx::Context& c, const tenant::ID& tenant,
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

void SetSessionCookie(httpx::ResponseWriter& w, const chain::SessionOptions& sessions,
                      const std::string& token) {
  // A cookie without a positive lifetime would be deleted on arrival; it
  // then lives as long as the token.
  std::chrono::nanoseconds lifetime = sessions.cookie.lifetime;
  if (lifetime <= std::chrono::nanoseconds::zero()) lifetime = sessions.signer->Lifetime();
  std::string cookie = std::string(chain::kSessionCookie) + "=" + token +
                       "; Path=/; Max-Age=" + std::to_string(WholeSeconds(lifetime)) + "; HttpOnly";
  if (sessions.cookie.secure) cookie += "; Secure";
  cookie += "; SameSite=Lax";
  w.header().Add("Set-Cookie", cookie);
}

errs::Result<SessionView> EstablishSession(const ctx::Context& c, httpx::ResponseWriter& w,
                                           const AuthDeps& options, const signin::Result& result) {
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
  const chain::SessionOptions& sessions = *options.sessions;
  errs::Result<std::string> token = sessions.signer->Issue(kalvento::auth::Identity{
      .subject = result.account.user_id,
      .scope = authz::Scope::kTenant,
      .tenant = tenant,
      .role = role,
      .version = result.session_version,
  });
  if (!token) return errs::Fail(apperr::Internal(token.error()));
  errs::Result<kalvento::auth::Session> issued = sessions.signer->Verify(*token);
  if (!issued) return errs::Fail(apperr::Internal(issued.error()));
  KV_ASSIGN_OR_RETURN(const std::chrono::nanoseconds window, chain::IdleTimeout(&sessions, c));
  const std::string key = kalvento::auth::ActivityKey(*token);
  if (errs::Result<void> configured = sessions.activity->Configure(key, issued->expires_at, window);
      !configured) {
    return errs::Fail(apperr::Internal(configured.error()));
  }
  SetSessionCookie(w, sessions, *token);
  chain::NoteRequestActivity(w, chain::RequestActivity{result.account.user_id, authz::String(role),
                                                       options.activity_device_id, tenant});
  if (options.account_sessions && !result.demo) {
    options.account_sessions->Adopt(key, result, issued->expires_at);
  }
  RecordAccount(options, c, tenant, result);
  return ViewOf(result, issued->expires_at, WholeSeconds(window), result.session_version,
                PharmacyLanguage(options, c), workstation_id);
}

void HandleLogin(const AuthDeps& options, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!options.sign_in || !options.sessions) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const std::optional<kalvento::auth::Reservation> reserved =
      chain::ReserveAttempt(w, r, options.login_throttle, kalvento::auth::Kind::kLogin);
  if (!reserved) return;
  const chain::ReleaseOnReturn release(*reserved);
  LoginRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  errs::Result<signin::Result> result = options.sign_in->SignIn(
      r.context, accounts::Credentials{std::move(request.email), std::move(request.password),
                                       std::move(request.code)});
  if (!result) {
    chain::SettleFailure(*reserved, result.error());
    chain::WriteRetryAfter(w, result.error());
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

void HandleLogout(const AuthDeps& options, httpx::ResponseWriter& w, httpx::Request& r) {
  EndSession(w, r, options);
  response::NoContent(w);
}

std::optional<std::string> SessionViewOwnedText(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// What the session view's bytes are made of: every input of ViewOf and the
// device flag. Two requests with equal inputs get the same bytes.
template <class Text>
struct SessionViewInputs {
  bool demo = false;
  Text subject{};
  tenant::ID tenant;
  authz::Role role{};
  clock::Instant expires_at;
  std::int64_t idle_seconds = 0;
  std::uint64_t version = 0;
  Text language{};
  Text workstation_id{};
  Text workstation_label{};
  // Only outside the demonstration: the account's profile and machine.
  Text display_name{};
  Text profile_role{};
  Text pharmacy_name{};
  Text hostname{};
  std::optional<Text> device_id;

  // A copy that owns its texts, to keep beside the answer they made.
  SessionViewInputs<std::string> Owned() const {
    return {demo,
            std::string(subject),
            tenant,
            role,
            expires_at,
            idle_seconds,
            version,
            std::string(language),
            std::string(workstation_id),
            std::string(workstation_label),
            std::string(display_name),
            std::string(profile_role),
            std::string(pharmacy_name),
            std::string(hostname),
            SessionViewOwnedText(device_id)};
  }

  template <class Other>
  bool operator==(const SessionViewInputs<Other>& o) const {
    return demo == o.demo && subject == o.subject && tenant == o.tenant && role == o.role &&
           expires_at == o.expires_at && idle_seconds == o.idle_seconds && version == o.version &&
           language == o.language && workstation_id == o.workstation_id &&
           workstation_label == o.workstation_label && display_name == o.display_name &&
           profile_role == o.profile_role && pharmacy_name == o.pharmacy_name &&
           hostname == o.hostname && device_id.has_value() == o.device_id.has_value() &&
           (!device_id || *device_id == *o.device_id);
  }
};

// The view answered last on this thread, kept with the exact inputs it was
// made of: a signed-in screen asks for it again and again with the same
// session, and building and encoding it costs more than comparing them. Any
// changed input (a new window, language, profile, expiry) misses.
struct KeptSessionAnswer {
  std::optional<SessionViewInputs<std::string>> inputs;
  std::string body;
};

KeptSessionAnswer& ThreadSessionAnswer() {
  thread_local KeptSessionAnswer kept;
  return kept;
}

void ServeSession(const AuthDeps& options, httpx::ResponseWriter& w, httpx::Request& r) {
  const kalvento::auth::Session* session = chain::SessionIn(r.context);
  if (session == nullptr) {
    response::Error(w, apperr::New("auth.required"));
    return;
  }
  errs::Result<std::chrono::nanoseconds> window =
      chain::IdleTimeout(options.sessions ? &*options.sessions : nullptr, r.context);
  if (!window) {
    response::Error(w, window.error());
    return;
  }
  const std::string workstation_id = station::From(r.context);
  const std::string workstation_label =
      workstation_id.empty() || !options.station_label
          ? std::string()
          : options.station_label(r.context, session->tenant, workstation_id);
  const std::string language = PharmacyLanguage(options, r.context);

  SessionViewInputs<std::string_view> inputs;
  inputs.demo = session->tenant.IsDemo();
  inputs.subject = session->subject;
  inputs.tenant = session->tenant;
  inputs.role = session->role;
  inputs.expires_at = session->expires_at;
  inputs.idle_seconds = WholeSeconds(*window);
  inputs.version = 1;
  inputs.language = language;
  inputs.workstation_id = workstation_id;
  inputs.workstation_label = workstation_label;
  if (const bool* device = r.context.Value(kDeviceSessionKey); device != nullptr && *device) {
    inputs.device_id = options.activity_device_id;
  }
  std::shared_ptr<const signin::AccountState> state;
  if (!inputs.demo) {
    if (!options.account_sessions) {
      response::Error(w, chain::Unavailable());
      return;
    }
    errs::Result<std::shared_ptr<const signin::AccountState>> checked =
        options.account_sessions->Check(r.context, chain::SessionKeyFrom(r.context));
    errs::Error failure;
    if (!checked && session->issued_at < options.account_sessions->KeptSince()) {
      // Signed in with a process that has ended: its account data went with
      // it, and the answer says so, for the sign-in page to tell.
      failure = chain::EndedWithEarlierProcess();
    } else if (!checked) {
      failure = signin::TranslateError(checked.error());
    } else if ((*checked)->session_version == 0 ||
               (*checked)->session_version != session->version) {
      failure = apperr::New("auth.session_invalidated");
    }
    if (failure) {
      EndSession(w, r, options);
      response::Error(w, failure);
      return;
    }
    state = *std::move(checked);
    inputs.version = state->session_version;
    inputs.display_name = state->profile.user.display_name;
    inputs.profile_role = state->profile.user.role;
    inputs.pharmacy_name = state->profile.pharmacy.name;
    inputs.hostname = state->hostname;
  }

  KeptSessionAnswer& kept = ThreadSessionAnswer();
  if (kept.inputs && *kept.inputs == inputs) {
    response::EncodedJSON(w, 200, kept.body);
    return;
  }

  const std::string role_text = authz::String(session->role);
  SessionView view;
  if (inputs.demo) {
    signin::Result demo = signin::DemoResult();
    demo.account.user_id = session->subject;
    demo.account.pharmacy_id = session->tenant.String();
    demo.account.role = role_text;
    view = ViewOf(demo, session->expires_at, inputs.idle_seconds, 1, language, workstation_id);
  } else {
    signin::Result current;
    current.account.user_id = session->subject;
    current.account.pharmacy_id = session->tenant.String();
    current.account.role = role_text;
    current.profile = state->profile;
    current.hostname = state->hostname;
    view = ViewOf(current, session->expires_at, inputs.idle_seconds, state->session_version,
                  language, workstation_id);
  }
  view.workstation.label = workstation_label;
  view.device_id = SessionViewOwnedText(inputs.device_id);
  errs::Result<std::string> body = agentkit::httpresponse::EncodeJSON(view);
  if (!body) return response::JSON(w, 200, view);  // answers the encoding's fault
  kept.inputs = inputs.Owned();
  kept.body = *std::move(body);
  response::EncodedJSON(w, 200, kept.body);
}

}  // namespace

authz::Role RoleOf(std::string_view role) {
  return role == "admin" ? authz::Role::kAdmin : authz::Role::kPharmacist;
}

ctx::Context WithDeviceSessionRequest(const ctx::Context& parent) {
  return ctx::WithValue(parent, kDeviceSessionKey, true);
}

httpx::Handler HandleSession(AuthDepsPtr options) {
  return [options = std::move(options)](httpx::ResponseWriter& w, httpx::Request& r) {
    ServeSession(*options, w, r);
  };
}

void RegisterAuthRoutes(chain::APIMux& mux, const AuthDeps& options) {
  auto shared = std::make_shared<const AuthDeps>(options);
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

}  // namespace kalvento::httpapi::auth
