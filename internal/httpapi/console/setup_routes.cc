// The first set-up of a server installation (the partner check and the
// completion, open to the window while set-up is outstanding) and the
// administrator's password change. All three take an attempt of the
// console's sign-in bucket; only a wrong current password counts.

#include <optional>
#include <string>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/server/servermanagement/service.h"
#include "internal/services/setup/partner.h"

namespace kalvento::httpapi::console {
namespace {

// Answered by a demonstration's partner check in place of a discovered pharmacy; a test compares
// the whole body, so a change here shows there.
inline constexpr std::string_view kDemoPharmacyName = "Demo-Apotheke";

// Covers the two secrets of a partner, the API key and the interim password, and leaves the other
// fields alone. A further secret in setup::Partner would have to be added here to reach both
// request types.
void WipePartner(setup::Partner& partner) {
  ossl::Wipe(partner.api_key);
  ossl::Wipe(partner.interim.password);
}

// The destructor wipes the partner's secrets on each return of CheckPartnerRoute, whether decoding
// failed, the demonstration answered or the check ran.
struct PartnerCheckRequest {
  setup::Partner partner;
  bool demo = false;
  ~PartnerCheckRequest() { WipePartner(partner); }
  static const jsonx::Fields<PartnerCheckRequest>& JsonFields() {
    static const jsonx::Fields<PartnerCheckRequest> f{
        jsonx::Field<&PartnerCheckRequest::partner>("partner"),
        jsonx::Field<&PartnerCheckRequest::demo>("demo", jsonx::kOmitEmpty),
    };
    return f;
  }
};

struct PartnerCheckView {
  setup::DiscoveredPharmacy pharmacy;
  static const jsonx::Fields<PartnerCheckView>& JsonFields() {
    static const jsonx::Fields<PartnerCheckView> f{
        jsonx::Field<&PartnerCheckView::pharmacy>("pharmacy")};
    return f;
  }
};

// Holds three secrets, the partner's two and the new administrator password, until
// CompleteSetupRoute returns. A body may leave out demo and preset; they then stay false and
// empty.
struct SetupRequest {
  std::string language;
  setup::Partner partner;
  std::string password;
  bool demo = false;
  std::string preset;
  ~SetupRequest() {
    WipePartner(partner);
    ossl::Wipe(password);
  }
  static const jsonx::Fields<SetupRequest>& JsonFields() {
    static const jsonx::Fields<SetupRequest> f{
        jsonx::Field<&SetupRequest::language>("language"),
        jsonx::Field<&SetupRequest::partner>("partner"),
        jsonx::Field<&SetupRequest::password>("password"),
        jsonx::Field<&SetupRequest::demo>("demo", jsonx::kOmitEmpty),
        jsonx::Field<&SetupRequest::preset>("preset", jsonx::kOmitEmpty),
    };
    return f;
  }
};

// Both passwords are wiped when ChangePasswordRoute returns, which is after the service has
// finished with them.
struct PasswordRequest {
  std::string current_password;
  std::string new_password;
  ~PasswordRequest() {
    ossl::Wipe(current_password);
    ossl::Wipe(new_password);
  }
  static const jsonx::Fields<PasswordRequest>& JsonFields() {
    static const jsonx::Fields<PasswordRequest> f{
        jsonx::Field<&PasswordRequest::current_password>("currentPassword"),
        jsonx::Field<&PasswordRequest::new_password>("newPassword"),
    };
    return f;
  }
};

// True while the first set-up is outstanding; otherwise answered.
bool OpenSetup(const Record& record, httpx::ResponseWriter& w, const httpx::Request& r) {
  errs::Result<bool> required = record.parts.service->Required(r.context);
  if (!required) {
    response::Error(w, required.error());
    return false;
  }
  // Both set-up routes call this before Reserve, so a request that arrives after completion takes
  // no attempt from the sign-in bucket.
  if (!*required) {
    response::Error(w, apperr::New("setup.already_completed"));
    return false;
  }
  return true;
}

// Shows which pharmacy the partner values lead to. The result also matters to the completion,
// which answers setup.incomplete unless the same values were checked within the last hour.
void CheckPartnerRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!OpenSetup(record, w, r)) return;
  std::optional<kalvento::auth::Reservation> attempt = Reserve(record, w);
  if (!attempt) return;
  // A partner check is never a sign-in attempt, won or lost.
  chain::ReleaseOnReturn release(*attempt);
  PartnerCheckRequest body;
  if (!response::DecodeJSON(w, r, body)) return;
  // Returns before the service is called, so a demonstration contacts no partner even when the
  // body carries full values.
  if (body.demo) {
    return response::JSON(w, 200,
                          PartnerCheckView{.pharmacy = {.name = std::string(kDemoPharmacyName)}});
  }
  errs::Result<setup::DiscoveredPharmacy> found =
      record.parts.service->CheckPartner(r.context, body.partner);
  if (!found) return response::Error(w, found.error());
  response::JSON(w, 200, PartnerCheckView{.pharmacy = std::move(*found)});
}

// OpenSetup is an early look and does not decide a race: two requests can both pass it.
// CompleteSetup settles which one wins, and the other is answered with its error.
void CompleteSetupRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!OpenSetup(record, w, r)) return;
  std::optional<kalvento::auth::Reservation> attempt = Reserve(record, w);
  if (!attempt) return;
  // Nothing below calls Fail or Succeed, so the attempt is given back whatever the outcome.
  chain::ReleaseOnReturn release(*attempt);
  SetupRequest body;
  if (!response::DecodeJSON(w, r, body)) return;
  // A demonstration takes no partner values, whatever the body says.
  if (body.demo) {
    // Wiped before the assignment, since assigning empty strings need not overwrite the old
    // characters. The service then receives an empty partner.
    WipePartner(body.partner);
    body.partner = {};
  }
  if (errs::Result<void> done = record.parts.service->CompleteSetup(
          r.context, body.language, body.partner, body.password, body.demo, body.preset);
      !done) {
    return response::Error(w, done.error());
  }
  // The hook is optional and runs for demonstrations alone, after the completion is stored. If it
  // fails the caller sees the error, yet a second try is answered with setup.already_completed.
  if (body.demo && record.sources.demo_completed) {
    // The set-up stays complete whatever this step answers.
    if (errs::Result<void> seeded = record.sources.demo_completed(r.context); !seeded) {
      return response::Error(w, seeded.error());
    }
  }
  response::JSON(w, 201, EmptyObject{});
}

// Needs both a session and an attempt, in that order, so a request without a session takes nothing
// from the bucket. The sessions are handed to the service because a successful change ends them.
void ChangePasswordRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  std::optional<kalvento::auth::Reservation> attempt = Reserve(record, w);
  if (!attempt) return;
  chain::ReleaseOnReturn release(*attempt);
  PasswordRequest body;
  if (!response::DecodeJSON(w, r, body)) return;
  if (errs::Result<void> changed = record.parts.service->ChangePassword(
          r.context, body.current_password, body.new_password, record.parts.sessions.get());
      !changed) {
    // A weak new password is refused before the current one is looked at
    // and does not count.
    if (apperr::HasCode(changed.error(), "auth.invalid_credentials")) attempt->Fail();
    return response::Error(w, changed.error());
  }
  attempt->Succeed();
  NoteAdministrator(w);
  // The change has ended the caller's own session too, so the cookie would name a dead one; the
  // administrator signs in again with the new password.
  ClearSessionCookie(w);
  response::NoContent(w);
}

}  // namespace

// The first two are open while set-up is outstanding, and the third asks for a session through
// Admit.
void RegisterSetupRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("POST /api/v1/server-management/partner", Route(record, CheckPartnerRoute));
  mux.Handle("POST /api/v1/server-management/setup", Route(record, CompleteSetupRoute));
  mux.Handle("POST /api/v1/server-management/password", Route(record, ChangePasswordRoute));
}

}  // namespace kalvento::httpapi::console
