// The console session and the two state pages: sign-in, sign-out, the web
// user interface's gate and the console's state.

#include <optional>
#include <string>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/server/serveradmin/sessions.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/services/server/servermanagement/service.h"

namespace kalvento::httpapi::console {
namespace {

// The destructor wipes the password on every way out of Login, including a body that fails to
// decode halfway. Declaring it also means the struct gets no implicit move, so a copy would hold a
// password of its own until its own destructor runs.
struct LoginRequest {
  std::string username{};
  std::string password;
  ~LoginRequest() { ossl::Wipe(password); }
  static const jsonx::Fields<LoginRequest>& JsonFields() {
    // Built once on the first call and shared afterwards; the initialisation of a function's
    // static is thread-safe, so concurrent requests may reach it together.
    static const jsonx::Fields<LoginRequest> f{
        jsonx::Field<&LoginRequest::username>("username"),
        jsonx::Field<&LoginRequest::password>("password"),
    };
    return f;
  }
};

// Answered to a window before anybody has signed in, so it holds three flags and nothing about the
// pharmacy. The recovery flag is left out of the JSON while it is false.
struct ShellStateView {
  bool setup_required = false;
  bool server_administration = true;
  bool server_recovery = false;
  static const jsonx::Fields<ShellStateView>& JsonFields() {
    static const jsonx::Fields<ShellStateView> f{
        jsonx::Field<&ShellStateView::setup_required>("setupRequired"),
        jsonx::Field<&ShellStateView::server_administration>("serverAdministration"),
        jsonx::Field<&ShellStateView::server_recovery>("serverRecovery", jsonx::kOmitEmpty),
    };
    return f;
  }
};

// Filled by State once an installation is bound; until then the optional that holds it stays empty
// and the key is missing from the answer.
struct BindingView {
  std::string tenant;
  std::string name;
  std::string account_origin;
  std::string language;
  static const jsonx::Fields<BindingView>& JsonFields() {
    static const jsonx::Fields<BindingView> f{
        jsonx::Field<&BindingView::tenant>("tenant"),
        jsonx::Field<&BindingView::name>("name"),
        jsonx::Field<&BindingView::account_origin>("accountOrigin"),
        jsonx::Field<&BindingView::language>("language"),
    };
    return f;
  }
};

// Starts as the answer for nobody signed in. With set-up done, no session and no recovery it reads
// {"setupRequired":false,"authenticated":false}, because the other fields are empty and marked
// kOmitEmpty.
struct StateView {
  bool setup_required = false;
  bool demo = false;
  bool authenticated = false;
  std::string username{};
  std::string pharmacy_binding{};
  std::optional<BindingView> binding{};
  bool recovery_required = false;
  static const jsonx::Fields<StateView>& JsonFields() {
    static const jsonx::Fields<StateView> f{
        jsonx::Field<&StateView::setup_required>("setupRequired"),
        jsonx::Field<&StateView::demo>("demo", jsonx::kOmitEmpty),
        jsonx::Field<&StateView::authenticated>("authenticated"),
        jsonx::Field<&StateView::username>("username", jsonx::kOmitEmpty),
        jsonx::Field<&StateView::pharmacy_binding>("pharmacyBinding", jsonx::kOmitEmpty),
        jsonx::Field<&StateView::binding>("binding", jsonx::kOmitEmpty),
        jsonx::Field<&StateView::recovery_required>("recoveryRequired", jsonx::kOmitEmpty),
    };
    return f;
  }
};

}  // namespace

// Makes no session check, as the window needs the answer to choose its first page. A failed lookup
// is answered as an error and not as either value of the flag.
void ShellState(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  errs::Result<bool> required = record.parts.service->Required(r.context);
  if (!required) return response::Error(w, required.error());
  response::JSON(w, 200,
                 ShellStateView{.setup_required = *required,
                                .server_administration = true,
                                .server_recovery = record.recovering});
}

// Builds the view in stages: set-up and recovery first, then the signed-in part, then the binding.
// An error in a later stage replaces the whole answer, so a half-filled view is never sent.
void State(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  errs::Result<bool> required = record.parts.service->Required(r.context);
  if (!required) return response::Error(w, required.error());
  StateView view{.setup_required = *required, .recovery_required = record.recovering};
  // A session that fails the check is no fault here: the page then says
  // that nobody is signed in. Polling it never keeps a session alive.
  if (!*required && Require(record, r, /*background=*/true)) {
    view.authenticated = true;
    // A fixed name, not one read from the session.
    view.username = "admin";
    // The field has three outcomes: empty and left out without a session, "pending" from here on,
    // and "bound" once an installation is found below.
    view.pharmacy_binding = "pending";
    // Loaded after the session check, so the demo flag is not told to a caller who is not signed
    // in.
    errs::Result<servermanagement::Configuration> loaded = record.parts.service->Load(r.context);
    if (!loaded) return response::Error(w, loaded.error());
    view.demo = loaded->demo;
    NoteAdministrator(w);
    // Without this part there is nothing to ask and the view stays "pending", the same answer as
    // for a loaded installation that is not bound.
    if (record.parts.bound != nullptr) {
      errs::Result<servermanagement::LoadedInstallation> bound =
          servermanagement::LoadBound(r.context, record.parts.bound.get());
      if (!bound) return response::Error(w, bound.error());
      if (bound->bound) {
        view.pharmacy_binding = "bound";
        view.binding = BindingView{.tenant = bound->installation.tenant.String(),
                                   .name = bound->installation.name,
                                   .account_origin = bound->installation.account_origin,
                                   .language = bound->installation.language};
      }
    }
  }
  response::JSON(w, 200, view);
}

// Takes an attempt from the sign-in bucket before reading the body, then settles it by outcome:
// Fail for wrong credentials, Succeed for a token. A malformed body or another service error calls
// neither and leaves the attempt to the release.
void Login(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  std::optional<kalvento::auth::Reservation> attempt = Reserve(record, w);
  if (!attempt) return;
  // Declared after attempt and therefore destroyed before it, so the reservation still exists when
  // the release runs on any return below.
  chain::ReleaseOnReturn release(*attempt);
  LoginRequest body;
  if (!response::DecodeJSON(w, r, body)) return;
  errs::Result<std::string> token = record.parts.service->Login(
      r.context, body.username, body.password, record.parts.sessions.get());
  if (!token) {
    // Other errors, such as a failing store, say nothing about the password and must not use up
    // the caller's tries.
    if (apperr::HasCode(token.error(), "auth.invalid_credentials")) attempt->Fail();
    return response::Error(w, token.error());
  }
  attempt->Succeed();
  // The session the request already carried ends with the new sign-in.
  if (const std::string old = Token(r); !old.empty()) record.parts.sessions->End(old);
  // The cookie has to be written before the token is wiped, as the token text is gone after the
  // next line.
  SetSessionCookie(w, record, *token);
  ossl::Wipe(*token);
  NoteAdministrator(w);
  response::NoContent(w);
}

// Needs a live session and a body that decodes as an empty object. If the body is refused, the
// session has not been touched and the user stays signed in.
void Logout(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  NoteAdministrator(w);
  EmptyObject body;
  if (!response::DecodeJSON(w, r, body)) return;
  // Ends the session on the server first; clearing the cookie alone would leave its token usable
  // by whoever still holds it.
  record.parts.sessions->End(Token(r));
  ClearSessionCookie(w);
  response::NoContent(w);
}

// Of these four handlers Logout alone calls Admit. Login relies on the attempt bucket, ShellState
// asks for no session, and State treats a missing one as part of its answer.
void RegisterSessionRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/setup/state", Route(record, ShellState));
  mux.Handle("GET /api/v1/server-management/state", Route(record, State));
  mux.Handle("POST /api/v1/server-management/login", Route(record, Login));
  mux.Handle("POST /api/v1/server-management/logout", Route(record, Logout));
}

}  // namespace kalvento::httpapi::console
