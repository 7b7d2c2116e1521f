#include <array>
#include <utility>

#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/kept.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/authz/policy.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::auth {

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

struct StaffPINRequest {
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

// The pharmacy of the request's session, held by its context (valid while
// r.context is); null when refused, which is answered.
const tenant::ID* StaffScope(httpx::ResponseWriter& w, const httpx::Request& r) {
  const kalvento::auth::Session* session = chain::SessionIn(r.context);
  if (session == nullptr) {
    response::Error(w, apperr::New("auth.required"));
    return nullptr;
  }
  if (session->scope != authz::Scope::kTenant || session->tenant.IsZero() ||
      session->tenant.IsPlatform()) {
    response::Error(w, apperr::New("authz.platform_admin_has_no_tenant_data"));
    return nullptr;
  }
  return &session->tenant;
}

const tenant::ID* StaffAdminScope(httpx::ResponseWriter& w, const httpx::Request& r) {
  const tenant::ID* tenant = StaffScope(w, r);
  if (tenant == nullptr) return nullptr;
  if (errs::Result<void> allowed =
          authz::Require(chain::PrincipalFrom(r.context, *chain::SessionIn(r.context)),
                         authz::Capability::kManageStaff, *tenant);
      !allowed) {
    response::Error(w, allowed.error());
    return nullptr;
  }
  return tenant;
}

// The position filter of the list into filter (none for an empty text);
// false when refused, which is answered.
bool StaffPositionFilter(httpx::ResponseWriter& w, std::string_view text,
                         std::optional<Position>& filter) {
  filter.reset();
  if (textfold::TrimSpace(text).empty()) return true;
  filter = domain::staff::ParsePosition(text);
  if (filter) return true;
  response::Error(
      w,
      apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam("position")));
  return false;
}

// The list answered last for a pharmacy, one table per position asked
// (domain::staff::PositionSlot): the service hands out the same list while
// the records stay the same, and encoding it costs far more than the read.
// Found by the pharmacy's ID itself, so that a read makes no key text.
using ListAnswers = std::array<
    response::KeptAnswers<std::shared_ptr<const std::vector<domain::staff::Candidate>>, tenant::ID>,
    domain::staff::kPositionSlots>;

void HandleStaffList(const StaffDeps& deps, ListAnswers& answers, httpx::ResponseWriter& w,
                     httpx::Request& r) {
  if (!deps.service) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const tenant::ID* tenant = StaffScope(w, r);
  if (tenant == nullptr) return;
  std::optional<Position> filter;
  if (!StaffPositionFilter(w, r.url.Query().Get("position"), filter)) return;
  errs::Result<std::shared_ptr<const std::vector<domain::staff::Candidate>>> selectable =
      deps.service->SharedSelectable(r.context, *tenant, filter);
  if (!selectable) {
    response::Error(w, selectable.error());
    return;
  }
  auto& kept_for = answers[domain::staff::PositionSlot(filter)];
  if (auto kept = kept_for.Find(*tenant, *selectable)) {
    return response::SharedJSON(w, 200, std::move(kept));
  }
  StaffList list;
  for (const domain::staff::Candidate& c : **selectable) {
    list.staff.push_back(StaffAccess{c.account_id, c.positions, true});
  }
  errs::Result<std::string> body = agentkit::httpresponse::EncodeJSON(list);
  if (!body) return response::JSON(w, 200, list);  // answers the encoding's fault
  response::SharedJSON(w, 200, kept_for.Keep(*tenant, *std::move(selectable), *std::move(body)));
}

void HandleStaffPIN(const StaffDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  if (deps.management_pin_only) {
    response::Error(w, apperr::New("authz.forbidden"));
    return;
  }
  if (!deps.service) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const tenant::ID* tenant = StaffAdminScope(w, r);
  if (tenant == nullptr) return;
  const std::string account_id(textfold::TrimSpace(r.PathValue("accountId")));
  if (account_id.empty()) {
    response::Error(w, apperr::Invalid("request.missing_parameter")
                           .WithParams(apperr::ParameterParam("accountId")));
    return;
  }
  StaffPINRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  errs::Result<domain::staff::Administered> done =
      deps.service->AdministerPIN(r.context, *tenant, account_id, request.pin, request.positions);
  if (!done) {
    response::Error(w, done.error());
  } else if (done->removed) {
    response::NoContent(w);
  } else {
    response::JSON(w, 200, AccessOf(done->entry));
  }
}

void HandleStaffCheckIn(const StaffDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!deps.service || !deps.service->IssuesTokens() || !deps.throttle) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const tenant::ID* tenant = StaffScope(w, r);
  if (tenant == nullptr) return;
  const std::optional<kalvento::auth::Reservation> reserved =
      chain::ReserveAttempt(w, r, deps.throttle, kalvento::auth::Kind::kPassword);
  if (!reserved) return;
  const kalvento::auth::Reservation reservation = *reserved;
  const chain::ReleaseOnReturn release(reservation);

  StaffCheckInRequest request;
  if (!response::DecodeJSON(w, r, request)) return;
  errs::Result<Entry> entry =
      deps.service->VerifyPIN(r.context, *tenant, request.account_id, request.pin);
  if (!entry) {
    if (apperr::HasCode(entry.error(), "auth.invalid_credentials")) reservation.Fail();
    response::Error(w, entry.error());
    return;
  }
  reservation.Succeed();
  errs::Result<domain::staff::CheckIn> issued = deps.service->Issue(r.context, *tenant, *entry);
  if (!issued) {
    response::Error(w, issued.error());
    return;
  }
  response::JSON(w, 200,
                 CheckInAnswer{issued->account_id, StaffPositionNames(issued->positions),
                               std::move(issued->token), response::Instant(issued->expires_at)});
}

}  // namespace

StaffAccess AccessOf(const Entry& entry) {
  return StaffAccess{entry.account_id, StaffPositionNames(entry.positions), entry.HasPIN()};
}

std::vector<std::string> StaffPositionNames(const std::vector<Position>& positions) {
  std::vector<std::string> names;
  names.reserve(positions.size());
  for (Position p : positions) names.push_back(domain::staff::String(p));
  return names;
}

void RegisterStaff(chain::APIMux& mux, const StaffDeps& deps) {
  mux.Handle("GET /api/v1/staff", [deps, answers = std::make_shared<ListAnswers>()](
                                      httpx::ResponseWriter& w, httpx::Request& r) {
    HandleStaffList(deps, *answers, w, r);
  });
  mux.Handle("PUT /api/v1/staff/{accountId}/pin",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleStaffPIN(deps, w, r); });
  mux.Handle("POST /api/v1/staff/checkin", [deps](httpx::ResponseWriter& w, httpx::Request& r) {
    HandleStaffCheckIn(deps, w, r);
  });
}

}  // namespace kalvento::httpapi::auth
