// The order lock routes (claim, renew, release, list) and the lock helpers
// of the order routes.

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/domain/orders/order_number.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/station/station.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/signin/result.h"

namespace kalvento::httpapi::orders {
namespace {

namespace st = domain::stations;

// Counts the numbers as the client sent them, before duplicates are dropped, so 101 copies of one
// order number are refused although they would come down to a single lock.
constexpr std::size_t kMaxClaimOrders = 100;
// Bounds one renew or release call. Unlike a claim, such a call has no lower bound: an empty list
// goes through and does nothing.
constexpr std::size_t kMaxLeases = 100;
// A hint for the client; nothing in these handlers enforces it. Renewing every 30 s gives a lease
// of 120 s three attempts, at 30, 60 and 90 s, before it runs out.
constexpr std::int64_t kRenewAfterSeconds = 30;
// Only reported to the client. The registry is handed the current time but not this value, and the
// true end of a lease is the expires_at it returns, so this number has to agree with the lifetime
// the registry applies.
constexpr std::int64_t kTTLSeconds = 120;

// Both members arrive as raw text. The step is checked by ParseProcessStep and the numbers by
// LockOrderNumbers before either reaches the registry.
struct LockClaimRequest {
  std::string step;
  std::vector<std::string> order_numbers;

  // The table is a function-local static: it is built once, on the first call, with initialization
  // that is safe across threads, and later calls return the same object. The other JsonFields
  // methods work the same way.
  static const jsonx::Fields<LockClaimRequest>& JsonFields() {
    static const jsonx::Fields<LockClaimRequest> fields{
        jsonx::Field<&LockClaimRequest::step>("step"),
        jsonx::Field<&LockClaimRequest::order_numbers>("orderNumbers"),
    };
    return fields;
  }
};

// One lease granted by a claim. The client has to keep lease_id and send it back with the order
// number, since renew and release pass that pair to the registry.
struct LockLeaseView {
  std::string order_number;
  std::string lease_id;
  response::Instant expires_at;

  static const jsonx::Fields<LockLeaseView>& JsonFields() {
    static const jsonx::Fields<LockLeaseView> fields{
        jsonx::Field<&LockLeaseView::order_number>("orderNumber"),
        jsonx::Field<&LockLeaseView::lease_id>("leaseId"),
        jsonx::Field<&LockLeaseView::expires_at>("expiresAt"),
    };
    return fields;
  }
};

// The default state is itself a valid answer, the one for a request without a station: held is
// false, leases is empty, and the two timings are still filled in.
struct LockClaimAnswer {
  bool held = false;
  std::vector<LockLeaseView> leases;
  std::int64_t renew_after_seconds = kRenewAfterSeconds;
  std::int64_t ttl_seconds = kTTLSeconds;

  static const jsonx::Fields<LockClaimAnswer>& JsonFields() {
    static const jsonx::Fields<LockClaimAnswer> fields{
        jsonx::Field<&LockClaimAnswer::held>("held"),
        jsonx::Field<&LockClaimAnswer::leases>("leases"),
        jsonx::Field<&LockClaimAnswer::renew_after_seconds>("renewAfterSeconds"),
        jsonx::Field<&LockClaimAnswer::ttl_seconds>("ttlSeconds"),
    };
    return fields;
  }
};

// Names a lease by order and id together. LockLeases replaces order_number with its parsed form;
// lease_id goes to the registry as received, and one that does not match simply counts as lost.
struct LockLeaseRef {
  std::string order_number;
  std::string lease_id;

  static const jsonx::Fields<LockLeaseRef>& JsonFields() {
    static const jsonx::Fields<LockLeaseRef> fields{
        jsonx::Field<&LockLeaseRef::order_number>("orderNumber"),
        jsonx::Field<&LockLeaseRef::lease_id>("leaseId"),
    };
    return fields;
  }
};

struct LockLeasesRequest {
  std::vector<LockLeaseRef> leases;

  static const jsonx::Fields<LockLeasesRequest>& JsonFields() {
    static const jsonx::Fields<LockLeasesRequest> fields{
        jsonx::Field<&LockLeasesRequest::leases>("leases"),
    };
    return fields;
  }
};

// Each lease of the request ends up in exactly one of the two lists, in request order. An order
// sent twice is reported twice, because nothing here removes duplicates.
struct LockRenewAnswer {
  std::vector<std::string> renewed;
  std::vector<std::string> lost;

  static const jsonx::Fields<LockRenewAnswer>& JsonFields() {
    static const jsonx::Fields<LockRenewAnswer> fields{
        jsonx::Field<&LockRenewAnswer::renewed>("renewed"),
        jsonx::Field<&LockRenewAnswer::lost>("lost"),
    };
    return fields;
  }
};

// One lock as the list shows it. The flags leased and process are copied independently from the
// lock; a lock taken through the claim route shows leased false and process true.
struct OrderLockRow {
  std::string order_number;
  std::string station_id;
  std::string station_label;
  std::string reason;
  response::Instant claimed_at;
  bool leased = false;
  std::string user_name;
  response::Instant since;
  response::Instant expires_at;
  bool process = false;

  // Members marked kOmitEmpty disappear from the JSON when empty, so a client must expect
  // stationLabel, reason and userName to be absent. The false flags are still written.
  static const jsonx::Fields<OrderLockRow>& JsonFields() {
    using T = OrderLockRow;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::station_id>("stationId"),
        jsonx::Field<&T::station_label>("stationLabel", jsonx::kOmitEmpty),
        jsonx::Field<&T::reason>("reason", jsonx::kOmitEmpty),
        jsonx::Field<&T::claimed_at>("claimedAt"),
        jsonx::Field<&T::leased>("leased"),
        jsonx::Field<&T::user_name>("userName", jsonx::kOmitEmpty),
        jsonx::Field<&T::since>("since"),
        jsonx::Field<&T::expires_at>("expiresAt"),
        jsonx::Field<&T::process>("process"),
    };
    return fields;
  }
};

struct OrderLockAnswer {
  std::vector<OrderLockRow> locks;
  std::int64_t count = 0;

  static const jsonx::Fields<OrderLockAnswer>& JsonFields() {
    static const jsonx::Fields<OrderLockAnswer> fields{
        jsonx::Field<&OrderLockAnswer::locks>("locks"),
        jsonx::Field<&OrderLockAnswer::count>("count"),
    };
    return fields;
  }
};

// A lock with a zero since is shown as held since claimed_at. The two differ once a station claims
// again: taken at 09:00 and claimed anew at 09:01, a lock has since 09:00 and claimedAt 09:01.
OrderLockRow OrderLockRowOf(const st::Lock& lock) {
  return OrderLockRow{
      .order_number = lock.order,
      .station_id = lock.holder.station.String(),
      .station_label = lock.holder.label,
      .reason = lock.holder.reason,
      .claimed_at = response::Instant(lock.claimed_at),
      .leased = lock.leased,
      .user_name = lock.holder.user_name,
      .since = response::Instant(clock::IsZero(lock.since) ? lock.claimed_at : lock.since),
      .expires_at = response::Instant(lock.expires_at),
      .process = lock.process,
  };
}

// Builds the 400 fault of these routes. Without an argument the fault names no parameter, as for a
// lease list that is too long.
errs::Error Invalid(std::optional<std::string_view> parameter = std::nullopt) {
  apperr::Error fault = apperr::Invalid("request.invalid_parameter");
  if (parameter) return fault.WithParams(apperr::ParameterParam(*parameter));
  return fault;
}

// The tenant of a lock route with a registry, or the refusal answered.
std::optional<tenant::ID> LockTenant(httpx::ResponseWriter& w, const httpx::Request& r,
                                     const OrdersDeps& deps) {
  // OrderTenant writes its own refusal, so an empty result here means the response is done and the
  // caller must return without writing another.
  std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
  if (!tenant) return std::nullopt;
  // Tested after the tenant, so a caller refused for its tenant gets that refusal and does not
  // learn whether a registry is configured.
  if (!deps.locks) {
    response::Error(w, apperr::New("internal.unavailable"));
    return std::nullopt;
  }
  return tenant;
}

// The claimed numbers, parsed, each once in the order of first appearance;
// none when refused (answered).
std::optional<std::vector<std::string>> LockOrderNumbers(httpx::ResponseWriter& w,
                                                         const std::vector<std::string>& numbers) {
  if (numbers.empty() || numbers.size() > kMaxClaimOrders) {
    response::Error(w, Invalid("orderNumbers"));
    return std::nullopt;
  }
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& text : numbers) {
    // Parsing comes before the duplicate check so that spellings of one number meet in the same
    // form: "A-1", " A-1 " and "A-2" leave A-1 and A-2.
    errs::Result<domain::orders::OrderNumber> number = domain::orders::ParseOrderNumber(text);
    // One malformed number refuses the whole list. Nothing has been claimed at this point, so
    // there is nothing to undo.
    if (!number) {
      response::Error(w, OrderFault(number.error()));
      return std::nullopt;
    }
    // insert reports true only for a number not seen before, which keeps the output in order of
    // first appearance; iterating over the set would lose that order.
    if (seen.insert(number->String()).second) out.push_back(number->String());
  }
  return out;
}

// What the renew and release loops need once a request has passed its checks. It carries the
// station but not the user, so those calls identify the caller by station and lease id.
struct LeaseCall {
  tenant::ID tenant;
  std::vector<LockLeaseRef> leases;
  st::StationID station;
};

// The renew and release request: none when it was answered, which a
// request without a station is with two empty lists.
std::optional<LeaseCall> LockLeases(httpx::ResponseWriter& w, httpx::Request& r,
                                    const OrdersDeps& deps) {
  std::optional<tenant::ID> tenant = LockTenant(w, r, deps);
  if (!tenant) return std::nullopt;
  LockLeasesRequest in;
  if (!response::DecodeJSON(w, r, in)) return std::nullopt;
  if (in.leases.size() > kMaxLeases) {
    response::Error(w, Invalid());
    return std::nullopt;
  }
  // Taken by mutable reference because the parsed number is written back in place; the registry
  // and the renew answer both see that form. All entries are parsed before the first one is acted
  // on.
  for (LockLeaseRef& lease : in.leases) {
    errs::Result<domain::orders::OrderNumber> number =
        domain::orders::ParseOrderNumber(lease.order_number);
    if (!number) {
      response::Error(w, OrderFault(number.error()));
      return std::nullopt;
    }
    lease.order_number = number->String();
  }
  // Looked up after the body is checked, so a malformed request is refused even when it names no
  // station. The step stays empty because only the station of this holder is used.
  std::optional<st::Holder> holder = HolderOf(deps, r.context, *tenant, "");
  if (!holder) {
    // Serves the release route as well, which therefore answers 200 with two empty lists here, and
    // 204 when a station is present.
    response::JSON(w, 200, LockRenewAnswer{});
    return std::nullopt;
  }
  return LeaseCall{std::move(*tenant), std::move(in.leases), holder->station};
}

// Separates the registry's refusals, such as a lapsed or foreign lease, from failures of the
// lookup itself. Renew and release tolerate the first and abort on the second.
bool IsLockError(const errs::Error& err) { return errs::As<st::LockError>(err) != nullptr; }

// The dependencies are moved into the closure, so the handler does not rely on the caller's object
// staying alive. The other handlers here do the same.
httpx::Handler HandleOrderLocks(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = LockTenant(w, r, deps);
    if (!tenant) return;
    errs::Result<std::vector<st::Lock>> locks = deps.locks->List(r.context, *tenant, deps.Now());
    if (!locks) {
      response::Error(w, apperr::Internal(locks.error()));
      return;
    }
    WriteOrderLockList(w, *locks);
  };
}

// Checks run in the order tenant, body, step, numbers, station, and the registry is called last.
// Every refusal before that call therefore leaves the locks untouched.
httpx::Handler HandleOrderLockClaim(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = LockTenant(w, r, deps);
    if (!tenant) return;
    LockClaimRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    errs::Result<st::ProcessStep> step = st::ParseProcessStep(in.step);
    if (!step) {
      // The parse error is wrapped as the cause, while the client sees only the general parameter
      // code.
      response::Error(w, apperr::Invalid("request.invalid_parameter").Wrap(step.error()));
      return;
    }
    const std::optional<std::vector<std::string>> orders = LockOrderNumbers(w, in.order_numbers);
    if (!orders) return;
    LockClaimAnswer answer;
    const std::optional<st::Holder> holder = HolderOf(deps, r.context, *tenant, step->String());
    // Having no station is not an error: the client gets 200 with held false and must read that
    // flag to know that it holds nothing.
    if (!holder) {
      response::JSON(w, 200, answer);
      return;
    }
    // The orders are claimed in one call instead of a loop, because a claim is all or nothing: if
    // C-3 is held elsewhere, C-1 and C-2 must not stay locked for the refused station.
    errs::Result<std::vector<st::ProcessLease>> leases =
        deps.locks->AcquireAll(r.context, *tenant, *orders, *holder, deps.Now());
    if (!leases) {
      response::Error(w, LockRefusal(leases.error()));
      return;
    }
    answer.held = true;
    for (const st::ProcessLease& lease : *leases) {
      answer.leases.push_back(
          LockLeaseView{lease.lock.order, lease.token, response::Instant(lease.lock.expires_at)});
    }
    response::JSON(w, 200, answer);
  };
}

// Leases are renewed one by one, each with a fresh reading of the clock, so one lost lease does
// not stop the others.
httpx::Handler HandleOrderLockRenew(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<LeaseCall> call = LockLeases(w, r, deps);
    if (!call) return;
    LockRenewAnswer answer;
    for (const LockLeaseRef& lease : call->leases) {
      errs::Result<st::Lock> renewed = deps.locks->RenewProcess(
          r.context, call->tenant, lease.order_number, call->station, lease.lease_id, deps.Now());
      if (renewed) {
        answer.renewed.push_back(lease.order_number);
      } else if (IsLockError(renewed.error())) {
        answer.lost.push_back(lease.order_number);
      } else {
        // A failure that is not a lock refusal ends the request with an error in place of the
        // lists. Renewals made earlier in the loop are not taken back.
        response::Error(w, apperr::Internal(renewed.error()));
        return;
      }
    }
    response::JSON(w, 200, answer);
  };
}

// Lock refusals are skipped, which makes a release repeatable: giving back a lapsed lease, or one
// held by another station, still ends in 204 and changes nothing.
httpx::Handler HandleOrderLockRelease(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<LeaseCall> call = LockLeases(w, r, deps);
    if (!call) return;
    for (const LockLeaseRef& lease : call->leases) {
      errs::Result<bool> released = deps.locks->ReleaseProcess(
          r.context, call->tenant, lease.order_number, call->station, lease.lease_id, deps.Now());
      if (!released && !IsLockError(released.error())) {
        response::Error(w, apperr::Internal(released.error()));
        return;
      }
    }
    response::NoContent(w);
  };
}

}  // namespace

// The count is taken from the rows just built, so it cannot differ from the list. No locks give an
// empty array and a count of 0.
void WriteOrderLockList(httpx::ResponseWriter& w,
                        const std::vector<domain::stations::Lock>& locks) {
  OrderLockAnswer answer;
  for (const domain::stations::Lock& lock : locks) answer.locks.push_back(OrderLockRowOf(lock));
  answer.count = static_cast<std::int64_t>(answer.locks.size());
  response::JSON(w, 200, answer);
}

// Builds the holder from the station in the request context. None is returned both for a missing
// station and for an id that does not parse, so callers treat the two alike.
std::optional<st::Holder> HolderOf(const OrdersDeps& deps, const ctx::Context& c,
                                   const tenant::ID& tenant, std::string_view step) {
  const std::string id(textfold::TrimSpace(station::From(c)));
  if (id.empty()) return std::nullopt;
  errs::Result<st::StationID> station = st::ParseStationID(id);
  if (!station) return std::nullopt;
  // The label starts out as the station id, so a holder built here has a name to show even when no
  // better label is found below.
  st::Holder holder{.station = *station, .label = id, .reason = std::string(step)};
  // The identity lookup is optional. Without it user_id and user_name stay empty, and an empty
  // station label from it does not overwrite the id.
  if (deps.lock_identity) {
    LockIdentity identity = deps.lock_identity(c, tenant, id);
    if (!identity.station_label.empty()) holder.label = std::move(identity.station_label);
    holder.user_id = std::move(identity.user_id);
    holder.user_name = std::move(identity.user_name);
  }
  return holder;
}

// Chooses between two codes. With a labelled holder it is station.order_held, which tells who has
// the order; otherwise it is resource.locked with the order number alone, even if a station or
// step is known.
errs::Error OrderLockFault(std::string_view order, const std::optional<st::Holder>& holder,
                           clock::Instant since) {
  if (!holder || holder->label.empty()) {
    return apperr::Conflict("resource.locked")
        .WithParams(SafeOrderParams({{"orderNumber", std::string(order)}}));
  }
  apperr::ParamMap params{
      {"orderNumber", std::string(order)},
      {"stationId", holder->station.String()},
      {"stationLabel", holder->label},
  };
  // Empty values and a zero time are left out instead of being sent as blanks. The holder's reason
  // travels under the name "step", the word the claim request uses.
  if (!holder->user_name.empty()) params["userName"] = holder->user_name;
  if (!holder->reason.empty()) params["step"] = holder->reason;
  if (!clock::IsZero(since)) params["since"] = since;
  return apperr::Conflict("station.order_held").WithParams(SafeOrderParams(params));
}

// Tries the most specific reading first: a LockError names the holder, then StationFault
// translates station errors. What still carries no application fault after that becomes an
// internal error wrapping the original.
errs::Error LockRefusal(const errs::Error& err) {
  if (const auto refusal = errs::As<st::LockError>(err)) {
    return OrderLockFault(refusal->order, refusal->held_by, refusal->since);
  }
  errs::Error fault = stations::StationFault(err);
  if (apperr::From(fault)) return fault;
  return apperr::Internal(err);
}

// Without a registry the hold has no holder, a null locks pointer and a zero time, and neither
// HolderOf nor the clock is consulted. The locks pointer does not own the registry, so deps must
// outlive the hold.
st::WriteHold WriteHoldOf(const OrdersDeps& deps, const ctx::Context& c, const tenant::ID& tenant,
                          std::string_view order, std::string_view step) {
  return st::WriteHold{.tenant = tenant,
                       .order = std::string(order),
                       .holder = deps.locks ? HolderOf(deps, c, tenant, step) : std::nullopt,
                       .locks = deps.locks.get(),
                       .now = deps.locks ? deps.Now() : clock::Instant{}};
}

// Asks on behalf of the station passed in, not the one in the request. The result has two layers:
// the outer error means the check failed, the inner optional carries the refusal, and an empty
// optional means no refusal.
errs::Result<std::optional<errs::Error>> HeldElsewhere(const OrdersDeps& deps,
                                                       const httpx::Request& r,
                                                       const tenant::ID& tenant,
                                                       std::string_view order,
                                                       const st::StationID& station) {
  st::WriteHold hold{.tenant = tenant,
                     .order = std::string(order),
                     .holder = std::nullopt,
                     .locks = deps.locks.get(),
                     .now = deps.locks ? deps.Now() : clock::Instant{}};
  // An empty station leaves the hold without a holder. Otherwise the holder carries only the
  // station, with no label, user or step.
  if (!station.String().empty()) hold.holder = st::Holder{.station = station};
  return st::HeldElsewhere(r.context, hold);
}

// The counterpart for the request's own station, folded into one result: a failed check is passed
// on as it is, and a refusal becomes the fault for the client, with the order number as the caller
// gave it.
errs::Result<void> RefuseHeldElsewhere(const OrdersDeps& deps, const httpx::Request& r,
                                       const tenant::ID& tenant, std::string_view order) {
  KV_ASSIGN_OR_RETURN(
      const std::optional<errs::Error> refusal,
      st::HeldElsewhere(r.context, WriteHoldOf(deps, r.context, tenant, order, "")));
  if (!refusal) return {};
  const auto lock = errs::As<st::LockError>(*refusal);
  return errs::Fail(OrderLockFault(order, lock->held_by, lock->since));
}

// Hands the work over to run under the hold. Callers have two things to check: the result may be
// an error, and a successful result may still say Held() is false, in which case another holder
// has the order.
errs::Result<st::HoldOutcome> HoldOrder(const OrdersDeps& deps, const httpx::Request& r,
                                        const tenant::ID& tenant, std::string_view order,
                                        std::string_view step, const st::HoldWork& work) {
  return st::HoldForWrite(r.context, work, WriteHoldOf(deps, r.context, tenant, order, step));
}

// The returned function shares ownership of workstation and sessions but keeps manager as a plain
// pointer, so the manager must outlive it. Each of the three may be null, and its lookup is then
// skipped.
LockIdentityFunc LockIdentityOf(std::shared_ptr<domain::stations::WorkstationBinding> workstation,
                                domain::stations::Manager* manager,
                                std::shared_ptr<signin::AccountSessionService> sessions) {
  return [workstation = std::move(workstation), manager, sessions = std::move(sessions)](
             const ctx::Context& c, const tenant::ID& tenant, std::string_view station) {
    LockIdentity identity;
    if (workstation) {
      // The workstation's label is used only if it is bound to the very station asked about;
      // otherwise the holder would carry another station's name.
      if (auto current = workstation->Current(c, tenant);
          current && current->id == station && !current->label.empty()) {
        identity.station_label = current->label;
      }
    }
    // The manager is the second choice for the label. If it has none either, the label stays empty
    // and HolderOf keeps the station id.
    if (identity.station_label.empty() && manager) {
      identity.station_label = manager->Label(c, tenant, station);
    }
    const std::optional<kalvento::auth::Session> session = chain::SessionFrom(c);
    if (!session) return identity;
    identity.user_id = session->subject;
    // The demo tenant gets a fixed name without an account lookup. For other tenants the name
    // stays empty unless there is a session key with a known account; the user id is set in both
    // cases.
    if (tenant.IsDemo()) {
      identity.user_name = std::string(signin::kDemoDisplayName);
    } else if (sessions) {
      const std::string key = chain::SessionKeyFrom(c);
      if (!key.empty()) {
        if (std::optional<accounts::Account> account = sessions->Account(key)) {
          identity.user_name = std::string(textfold::TrimSpace(account->username));
        }
      }
    }
    return identity;
  };
}

// The lock handlers take OrdersDeps by value, so each holds its own copy, and changing deps after
// registration does not reach them.
void RegisterOrders(chain::APIMux& mux, const OrdersDeps& deps) {
  RegisterOrderIntake(mux, deps);
  RegisterOrderOffice(mux, deps);
  RegisterOrderStatus(mux, deps);
  RegisterOrderSearch(mux, deps);
  mux.Handle("GET /api/v1/orders/locks", HandleOrderLocks(deps));
  mux.Handle("POST /api/v1/orders/locks/claim", HandleOrderLockClaim(deps));
  mux.Handle("POST /api/v1/orders/locks/renew", HandleOrderLockRenew(deps));
  mux.Handle("POST /api/v1/orders/locks/release", HandleOrderLockRelease(deps));
  RegisterOrderCancel(mux, deps);
  RegisterOrderDocuments(mux, deps);
}

}  // namespace kalvento::httpapi::orders
