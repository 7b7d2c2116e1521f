/*
 * Serves the staff endpoints of a tenant: listing staff, setting or removing a staff PIN, and
 * checking in with a PIN in exchange for a staff token. Each handler first makes sure the
 * dependencies it needs are present, then takes the tenant from the session, and only then reads
 * parameters or the body. Helpers that receive the response writer answer a refusal themselves, so
 * an empty or false result means the handler must return without writing again. PIN changes run
 * through AdministerPIN, which takes a tenant instead of a request and can therefore be called
 * without HTTP. Stored entries are the shared state: administration writes them, and check-in
 * verifies against their hash.
 */
#include "internal/httpapi/staff_routes.h"

#include <utility>

#include "internal/apperr/apperr.h"
#include "internal/auth/pin.h"
#include "internal/authz/policy.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/route_faults.h"
#include "internal/httpapi/router.h"
#include "internal/httpapi/session.h"
#include "internal/httpapi/throttle.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi {

// The field table is a function-local static, built once on the first call and then shared by
// reference. The strings are the JSON names clients see, so changing one changes the API even if
// the member keeps its name.
const jsonx::Fields<StaffAccess>& StaffAccess::JsonFields() {
  static const jsonx::Fields<StaffAccess> fields{
      jsonx::Field<&StaffAccess::account_id>("accountId"),
      jsonx::Field<&StaffAccess::positions>("positions"),
      jsonx::Field<&StaffAccess::has_pin>("hasPin"),
  };
  return fields;
}

namespace {

using domain::staff::Entry;
using domain::staff::Position;

struct StaffList {
  std::vector<StaffAccess> staff;

  static const jsonx::Fields<StaffList>& JsonFields() {
    static const jsonx::Fields<StaffList> fields{jsonx::Field<&StaffList::staff>("staff")};
    return fields;
  }
};

// Body of the PIN change. The two members follow different rules: the PIN can be left untouched,
// while the positions are replaced as a whole.
struct StaffPINRequest {
  // Three cases matter: no value keeps the stored hash, an empty text clears it, and other text is
  // validated and hashed.
  std::optional<std::string> pin;
  std::vector<std::string> positions;

  static const jsonx::Fields<StaffPINRequest>& JsonFields() {
    static const jsonx::Fields<StaffPINRequest> fields{
        jsonx::Field<&StaffPINRequest::pin>("pin"),
        jsonx::Field<&StaffPINRequest::positions>("positions"),
    };
    return fields;
  }
};

struct StaffCheckInRequest {
  std::string account_id;
  std::string pin;

  static const jsonx::Fields<StaffCheckInRequest>& JsonFields() {
    static const jsonx::Fields<StaffCheckInRequest> fields{
        jsonx::Field<&StaffCheckInRequest::account_id>("accountId"),
        jsonx::Field<&StaffCheckInRequest::pin>("pin"),
    };
    return fields;
  }
};

struct CheckInAnswer {
  std::string account_id;
  std::vector<std::string> positions;
  std::string staff_token;
  // Taken from the verified token and not computed from the lifetime, so it matches what the token
  // itself carries.
  response::Instant expires_at;

  static const jsonx::Fields<CheckInAnswer>& JsonFields() {
    static const jsonx::Fields<CheckInAnswer> fields{
        jsonx::Field<&CheckInAnswer::account_id>("accountId"),
        jsonx::Field<&CheckInAnswer::positions>("positions"),
        jsonx::Field<&CheckInAnswer::staff_token>("staffToken"),
        jsonx::Field<&CheckInAnswer::expires_at>("expiresAt"),
    };
    return fields;
  }
};

// Passes on errors that already carry an application error and wraps the rest as internal, so a
// plain storage error is not handed to the client as if it were a deliberate answer.
errs::Error StaffError(const errs::Error& err) {
  if (apperr::From(err)) return err;
  return apperr::Internal(err);
}

// Yields the tenant whose staff the session may see. The session must have tenant scope and a
// tenant that is neither zero nor the platform one. On nullopt the error has already been written.
std::optional<tenant::ID> StaffScope(httpx::ResponseWriter& w, const httpx::Request& r) {
  const std::optional<auth::Session> session = SessionFrom(r.context);
  if (!session) {
    response::Error(w, apperr::New("auth.required"));
    return std::nullopt;
  }
  if (session->scope != authz::Scope::kTenant || session->tenant.IsZero() ||
      session->tenant.IsPlatform()) {
    response::Error(w, apperr::New("authz.platform_admin_has_no_tenant_data"));
    return std::nullopt;
  }
  return session->tenant;
}

// Adds the manage-staff capability to the checks of StaffScope. Listing and check-in need only
// StaffScope; changing a PIN needs this one.
std::optional<tenant::ID> StaffAdminScope(httpx::ResponseWriter& w, const httpx::Request& r) {
  std::optional<tenant::ID> tenant = StaffScope(w, r);
  if (!tenant) return std::nullopt;
  // The dereference relies on StaffScope having returned a tenant, which it does only when this
  // same context holds a session.
  const auth::Session session = *SessionFrom(r.context);
  if (errs::Result<void> allowed = authz::Require(PrincipalFrom(r.context, session),
                                                  authz::Capability::kManageStaff, *tenant);
      !allowed) {
    response::Error(w, allowed.error());
    return std::nullopt;
  }
  return tenant;
}

// The position filter of the list into filter (none for an empty text);
// false when refused, which is answered.
bool StaffPositionFilter(httpx::ResponseWriter& w, std::string_view text,
                         std::optional<Position>& filter) {
  // Cleared first, so that a value left by the caller cannot survive an empty or refused text.
  filter.reset();
  if (textfold::TrimSpace(text).empty()) return true;
  static constexpr std::pair<std::string_view, Position> kNames[] = {
      {"filling", Position::kFilling},
      {"shipping", Position::kShipping},
      {"pharmacist", Position::kPharmacist},
  };
  for (const auto& [name, position] : kNames) {
    // The comparison is exact and uses the untrimmed text: "filling" selects a position, while
    // "Filling" is refused as an invalid parameter.
    if (text == name) {
      filter = position;
      return true;
    }
  }
  response::Error(
      w,
      apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam("position")));
  return false;
}

// Guards the two administration functions, whose tenant comes as an argument and has not
// necessarily passed StaffScope. The tenant is judged before the storage, so a bad tenant is
// forbidden even when no records are configured.
errs::Result<void> CheckAdministeredTenant(const StaffDeps& deps, const tenant::ID& tenant) {
  if (tenant.IsZero() || tenant.IsPlatform() || !tenant.Validate()) {
    return errs::Fail(apperr::New("authz.forbidden"));
  }
  if (!deps.records) return errs::Fail(Unavailable());
  return {};
}

// Builds the entry as it should look after the change, without saving it. It starts from the
// stored entry, or from a blank one if the account has none, and lays the request over it. For
// example, a stored hash with a request of no PIN and positions ["filling"] keeps the hash and
// replaces the old positions.
errs::Result<Entry> StaffEntryFor(const StaffDeps& deps, const ctx::Context& c,
                                  const tenant::ID& tenant, const std::string& account_id,
                                  const std::optional<std::string>& pin,
                                  const std::vector<std::string>& positions) {
  Entry entry;
  errs::Result<Entry> stored = deps.records->Entry(c, tenant, account_id);
  if (stored) {
    entry = std::move(*stored);
  } else if (!apperr::HasCode(stored.error(), "resource.not_found")) {
    return errs::Fail(stored.error());
  }
  entry.positions = domain::staff::ParsePositions(positions);
  if (pin && pin->empty()) {
    entry.pin_hash.clear();
  } else if (pin) {
    // Validation comes before hashing because the rules can only be checked on the plain PIN;
    // after this step only the hash is kept in the entry.
    KV_TRY(domain::staff::ValidatePIN(*pin));
    errs::Result<std::string> hash = auth::HashPIN(*pin);
    if (!hash) return errs::Fail(apperr::Internal(hash.error()));
    entry.pin_hash = std::move(*hash);
  }
  // Set explicitly because a blank entry has no account id yet, and AccessOf reads it from the
  // entry.
  entry.account_id = account_id;
  return entry;
}

StaffAccess AccessOf(const Entry& entry) {
  return StaffAccess{entry.account_id, StaffPositionNames(entry.positions), entry.HasPIN()};
}

void HandleStaffList(const StaffDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!deps.records) {
    response::Error(w, Unavailable());
    return;
  }
  const std::optional<tenant::ID> tenant = StaffScope(w, r);
  if (!tenant) return;
  std::optional<Position> filter;
  if (!StaffPositionFilter(w, r.url.Query().Get("position"), filter)) return;
  errs::Result<std::vector<Entry>> entries = deps.records->Entries(r.context, *tenant);
  if (!entries) {
    response::Error(w, StaffError(entries.error()));
    return;
  }
  StaffList list;
  for (domain::staff::Candidate& c : domain::staff::Selectable(*entries, filter)) {
    // The flag is a constant here, not read from the entry as AccessOf does, so this list relies
    // on Selectable for which staff appear.
    list.staff.push_back(StaffAccess{std::move(c.account_id), std::move(c.positions), true});
  }
  response::JSON(w, 200, list);
}

// Sets, changes or removes a PIN. A removed entry is answered without content, a saved one with
// its new access data.
void HandleStaffPIN(const StaffDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  // With this switch on, the route refuses every request, before the session or storage is looked
  // at. AdministerPIN does not read the switch and keeps working for its other callers.
  if (deps.management_pin_only) {
    response::Error(w, apperr::New("authz.forbidden"));
    return;
  }
  if (!deps.records) {
    response::Error(w, Unavailable());
    return;
  }
  const std::optional<tenant::ID> tenant = StaffAdminScope(w, r);
  if (!tenant) return;
  const std::string account_id(textfold::TrimSpace(r.PathValue("accountId")));
  if (account_id.empty()) {
    response::Error(w, apperr::Invalid("request.missing_parameter")
                           .WithParams(apperr::ParameterParam("accountId")));
    return;
  }
  StaffPINRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  errs::Result<AdministeredPIN> done =
      AdministerPIN(deps, r.context, *tenant, account_id, request.pin, request.positions);
  if (!done) {
    response::Error(w, done.error());
  } else if (done->removed) {
    response::NoContent(w);
  } else {
    response::JSON(w, 200, done->access);
  }
}

// The tenant's own timeout wins when a timeout source is configured; otherwise the default of the
// token issuer applies. The caller must have checked that tokens is set, since it is used here
// unchecked.
errs::Result<std::chrono::nanoseconds> CheckInLifetime(const StaffDeps& deps, const ctx::Context& c,
                                                       const tenant::ID& tenant) {
  if (!deps.timeouts) return deps.tokens->TTL();
  errs::Result<std::chrono::nanoseconds> lifetime = deps.timeouts->StationPINTimeout(c, tenant);
  if (!lifetime) return errs::Fail(StaffError(lifetime.error()));
  return *lifetime;
}

// Exchanges an account id and PIN for a staff token. The order matters: the attempt is reserved
// before the body is read and the PIN checked, and its outcome is recorded before a token is
// issued.
void HandleStaffCheckIn(const StaffDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!deps.records || !deps.tokens || !deps.throttle) {
    response::Error(w, Unavailable());
    return;
  }
  const std::optional<tenant::ID> tenant = StaffScope(w, r);
  if (!tenant) return;
  const std::optional<auth::Reservation> reserved =
      ReserveAttempt(w, r, deps.throttle, auth::Kind::kPassword);
  if (!reserved) return;
  const auth::Reservation reservation = *reserved;
  // Created before the first early return that follows the reservation, so a body that does not
  // decode or a failed lookup, which report neither Fail nor Succeed, still pass through this
  // guard.
  const ReleaseOnReturn release(reservation);

  StaffCheckInRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  const std::string account_id(textfold::TrimSpace(request.account_id));
  Entry entry;
  bool known = true;
  if (errs::Result<Entry> stored = deps.records->Entry(r.context, *tenant, account_id); stored) {
    entry = std::move(*stored);
  } else if (apperr::HasCode(stored.error(), "resource.not_found")) {
    // Remembered instead of answered at once; the entry stays blank and the request goes on to the
    // PIN check.
    known = false;
  } else {
    response::Error(w, StaffError(stored.error()));
    return;
  }
  // The PIN is checked for unknown accounts too, so that the answer's time
  // does not tell which accounts exist.
  const errs::Result<void> verified = auth::VerifyPIN(request.pin, entry.pin_hash);
  // A wrong PIN and an unknown account share one branch, so both count as a failed attempt and get
  // the same error code.
  if (!verified || !known) {
    reservation.Fail();
    response::Error(w, apperr::New("auth.invalid_credentials"));
    return;
  }
  // Recorded as soon as the PIN is proven, so a later failure to find the lifetime or issue the
  // token does not count against the person checking in.
  reservation.Succeed();
  errs::Result<std::chrono::nanoseconds> lifetime = CheckInLifetime(deps, r.context, *tenant);
  if (!lifetime) {
    response::Error(w, lifetime.error());
    return;
  }
  errs::Result<std::string> token =
      deps.tokens->IssueFor(auth::StaffIdentity{entry.account_id, *tenant}, *lifetime);
  if (!token) {
    response::Error(w, apperr::Internal(token.error()));
    return;
  }
  // The new token is read back to learn its expiry, because IssueFor returns only the text.
  errs::Result<auth::StaffSession> issued = deps.tokens->Verify(*token);
  if (!issued) {
    response::Error(w, apperr::Internal(issued.error()));
    return;
  }
  response::JSON(w, 200,
                 CheckInAnswer{entry.account_id, StaffPositionNames(entry.positions),
                               std::move(*token), response::Instant(issued->expires_at)});
}

}  // namespace

// Gives one name per position in the same order, keeping duplicates; an empty list stays empty.
std::vector<std::string> StaffPositionNames(const std::vector<Position>& positions) {
  std::vector<std::string> names;
  names.reserve(positions.size());
  for (Position p : positions) names.push_back(domain::staff::String(p));
  return names;
}

// Returns the entries unfiltered, with the PIN flag taken from each entry. The hash itself is left
// out, since StaffAccess has no place for it.
errs::Result<std::vector<StaffAccess>> AdministrationEntries(const StaffDeps& deps,
                                                             const ctx::Context& c,
                                                             const tenant::ID& tenant) {
  KV_TRY(CheckAdministeredTenant(deps, tenant));
  errs::Result<std::vector<Entry>> entries = deps.records->Entries(c, tenant);
  if (!entries) return errs::Fail(StaffError(entries.error()));
  std::vector<StaffAccess> out;
  out.reserve(entries->size());
  for (const Entry& e : *entries) out.push_back(AccessOf(e));
  return out;
}

// Applies a PIN and position change to one account. It receives no session and checks no
// capability, so the caller must authorise first, as HandleStaffPIN does through StaffAdminScope.
errs::Result<AdministeredPIN> AdministerPIN(const StaffDeps& deps, const ctx::Context& c,
                                            const tenant::ID& tenant, std::string_view account_id,
                                            const std::optional<std::string>& pin,
                                            const std::vector<std::string>& positions) {
  KV_TRY(CheckAdministeredTenant(deps, tenant));
  const std::string id(textfold::TrimSpace(account_id));
  if (id.empty()) {
    return errs::Fail(apperr::Invalid("request.missing_parameter")
                          .WithParams(apperr::ParameterParam("accountId")));
  }
  KV_ASSIGN_OR_RETURN(Entry entry, StaffEntryFor(deps, c, tenant, id, pin, positions));
  // An entry with nothing left in it is deleted, not saved as a blank record. If it is already
  // gone, that counts as success, so repeating a removal gives the same answer.
  if (entry.IsEmpty()) {
    if (errs::Result<void> deleted = deps.records->DeleteEntry(c, tenant, id);
        !deleted && !apperr::HasCode(deleted.error(), "resource.not_found")) {
      return errs::Fail(StaffError(deleted.error()));
    }
    return AdministeredPIN{StaffAccess{id, {}, false}, true};
  }
  if (errs::Result<void> saved =
          deps.records->SaveEntry(c, tenant, id, entry.pin_hash, entry.positions);
      !saved) {
    return errs::Fail(StaffError(saved.error()));
  }
  return AdministeredPIN{AccessOf(entry), false};
}

// Each lambda captures its own copy of deps, because the reference passed in may no longer be
// valid when a request arrives.
void RegisterStaff(APIMux& mux, const StaffDeps& deps) {
  mux.Handle("GET /api/v1/staff",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleStaffList(deps, w, r); });
  mux.Handle("PUT /api/v1/staff/{accountId}/pin",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleStaffPIN(deps, w, r); });
  mux.Handle("POST /api/v1/staff/checkin", [deps](httpx::ResponseWriter& w, httpx::Request& r) {
    HandleStaffCheckIn(deps, w, r);
  });
}

}  // namespace kalvento::httpapi
