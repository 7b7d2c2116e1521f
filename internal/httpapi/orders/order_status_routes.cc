// Status writes from the rooms: one order, up to twenty orders to one
// status, and parking orders on hold; each checked against the room's
// workflow and written while the calling station holds the order.

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/orders/bulk_status.h"
#include "internal/domain/orders/change_status.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/stations/room_profile.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::orders {
namespace {

namespace ord = domain::orders;
namespace st = domain::stations;

// The mail fields are embedded, so sendMail or mailSubject stand beside orderNumber in the body
// and not in an object of their own.
struct SingleOrderStatusRequest {
  std::string room;
  std::string order_number;
  std::string status;
  std::string shop_id;
  MailRequest mail;

  static const jsonx::Fields<SingleOrderStatusRequest>& JsonFields() {
    using T = SingleOrderStatusRequest;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::room>("room"),     jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::status>("status"), jsonx::Field<&T::shop_id>("shopId"),
        jsonx::Embed<&T::mail>(),
    };
    return fields;
  }
};

struct BulkOrderStatusRequest {
  std::string room;
  std::vector<std::string> order_numbers;
  std::string target_status;
  std::string shop_id;
  MailRequest mail;

  static const jsonx::Fields<BulkOrderStatusRequest>& JsonFields() {
    using T = BulkOrderStatusRequest;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::room>("room"),
        jsonx::Field<&T::order_numbers>("orderNumbers"),
        jsonx::Field<&T::target_status>("targetStatus"),
        jsonx::Field<&T::shop_id>("shopId"),
        jsonx::Embed<&T::mail>(),
    };
    return fields;
  }
};

struct ParkOrdersRequest {
  std::vector<std::string> order_numbers;
  MailRequest mail;

  static const jsonx::Fields<ParkOrdersRequest>& JsonFields() {
    using T = ParkOrdersRequest;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_numbers>("orderNumbers"),
        jsonx::Embed<&T::mail>(),
    };
    return fields;
  }
};

// One order's outcome, both as the whole answer of the single route and as an entry of a batch.
// The attempted, updated and changed flags are written even when false, so a client can tell an
// order that was not reached (attempted false) from one that was tried and refused (attempted true
// with an error).
struct OrderStatusRow {
  bool cache_pending = false;
  std::string order_number;
  bool attempted = false;
  bool updated = false;
  bool changed = false;
  std::string status;
  bool via_dashboard = false;
  // Acknowledged without reaching the shop (test mode): the screen must not
  // say it was done.
  bool simulated = false;
  std::optional<response::Problem> error;

  static const jsonx::Fields<OrderStatusRow>& JsonFields() {
    using T = OrderStatusRow;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::cache_pending>("cachePending", jsonx::kOmitEmpty),
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::attempted>("attempted"),
        jsonx::Field<&T::updated>("updated"),
        jsonx::Field<&T::changed>("changed"),
        jsonx::Field<&T::status>("status", jsonx::kOmitEmpty),
        jsonx::Field<&T::via_dashboard>("viaDashboard", jsonx::kOmitEmpty),
        jsonx::Field<&T::simulated>("simulated", jsonx::kOmitEmpty),
        jsonx::Field<&T::error>("error", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

struct BatchStatusAnswer {
  std::vector<OrderStatusRow> results;
  std::int64_t updated = 0;
  std::int64_t not_attempted = 0;

  static const jsonx::Fields<BatchStatusAnswer>& JsonFields() {
    using T = BatchStatusAnswer;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::results>("results"),
        jsonx::Field<&T::updated>("updated"),
        jsonx::Field<&T::not_attempted>("notAttempted", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// For a change that ran through without an error. Updated and changed are separate: an order that
// already has the target status comes back with updated true and changed false.
OrderStatusRow StatusRowOf(const ord::OrderNumber& number, const ord::StatusResult& result) {
  return OrderStatusRow{.cache_pending = result.cache_pending,
                        .order_number = number.String(),
                        .attempted = true,
                        .updated = result.updated,
                        .changed = result.changed,
                        .status = std::string(result.status.String()),
                        .via_dashboard = result.via_dashboard,
                        .simulated = result.simulated,
                        .error = std::nullopt};
}

// Must run before response::JSON, because headers go out ahead of the body.
void MarkCachePending(httpx::ResponseWriter& w) { w.header().Set("X-Kalvento-Cache-Pending", "1"); }

// The room a batch write comes from and whether its writes may pass without
// an intake approval.
struct RoomWrite {
  std::string room;
  bool skip_intake = false;
};

// The returned function holds its own copy of the guard and the two flags, so it does not depend
// on deps or on the room text staying alive. The room is compared by its exact word: "filling"
// sets the flag that goes to write.Options with the guard, while an empty or other word leaves it
// false.
std::function<ord::WriteOptions(const ord::StatusWrite&)> WriteOptionsForRoom(
    const OrdersDeps& deps, std::string_view room, bool skip_intake) {
  const bool filling = room == "filling";
  return [guard = deps.release_guard, filling, skip_intake](const ord::StatusWrite& write) {
    return write.Options(guard, filling, skip_intake);
  };
}

// More than 15 s must remain, so that no write is cut off midway by the
// request's budget.
bool RoomForAnotherStatusWrite(const ctx::Context& c) {
  if (c.Done()) return false;
  const std::optional<ctx::SteadyTime> deadline = c.Deadline();
  // A request without a deadline has no budget to run out of.
  if (!deadline) return true;
  // The comparison is strict: with exactly 15 s left the answer is already no, and a request that
  // starts with 14 s gets no write at all.
  return *deadline - std::chrono::steady_clock::now() > std::chrono::seconds(15);
}

struct AppliedWrites {
  std::vector<OrderStatusRow> rows;
  std::int64_t updated = 0;
  std::int64_t not_attempted = 0;
};

// Works through the planned writes in order and returns one row for each, in the same order. Every
// order is held on its own for the length of its write, so a refusal or failure ends up in that
// order's row and the loop goes on. What stops it early is lack of time. Nothing is rolled back:
// rows written before a failure stay written.
AppliedWrites ApplyStatusWrites(
    const httpx::Request& r, const OrdersDeps& deps, const tenant::ID& tenant,
    const std::vector<ord::StatusWrite>& writes, std::string_view step,
    const std::function<ord::WriteOptions(const ord::StatusWrite&)>& options) {
  AppliedWrites out;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // Asked again before each write, since the earlier ones have used up part of the budget.
    if (!RoomForAnotherStatusWrite(r.context)) {
      // The orders left over still get rows, with attempted false, so the client can send exactly
      // those again. With five writes and a stop at i = 3, rows 3 and 4 are filled here and
      // not_attempted becomes 2.
      for (std::size_t j = i; j < writes.size(); ++j) {
        OrderStatusRow row;
        row.order_number = writes[j].number.String();
        out.rows.push_back(std::move(row));
      }
      out.not_attempted = static_cast<std::int64_t>(writes.size() - i);
      break;
    }
    const ord::StatusWrite& write = writes[i];
    // Declared outside the callback because HoldOrder hands back only the outcome of the hold. It
    // is filled inside and must not be read until both failure cases below are ruled out.
    ord::StatusResult result;
    errs::Result<st::HoldOutcome> held =
        HoldOrder(deps, r, tenant, write.number.String(), step,
                  [&](const ctx::Context& c) -> errs::Result<void> {
                    // Runs under the context HoldOrder passes in, not under r.context, so that the
                    // write is tied to the hold.
                    KV_ASSIGN_OR_RETURN(
                        result, ord::ChangeStatus(c, tenant, *deps.source, deps.source_from_order,
                                                  write.number, write.target, options(write)));
                    return {};
                  });
    errs::Error failure;
    // Two different failures meet here: an error from holding or writing, and a hold that another
    // station has. The second is no error in held, so it has to be asked for separately and is
    // turned into a fault that names the holder and the time.
    if (!held) {
      failure = held.error();
    } else if (!held->Held()) {
      failure = OrderLockFault(write.number.String(), held->held_by, held->since);
    }
    if (failure) {
      OrderStatusRow row;
      row.order_number = write.number.String();
      row.attempted = true;
      // Described into the row instead of answered, because the batch has one answer for all its
      // orders.
      row.error = response::Describe(OrderFault(failure));
      out.rows.push_back(std::move(row));
      continue;
    }
    // Counts updated and not changed, so orders that already had the target status are included in
    // the total.
    if (result.updated) ++out.updated;
    out.rows.push_back(StatusRowOf(write.number, result));
  }
  return out;
}

// Shared end of the bulk and park routes. Numbers are parsed and the whole list is planned before
// the first order is held, so a malformed number or a list over the limit refuses the request with
// nothing written. From ApplyStatusWrites on, failures no longer change the answer's status but
// appear in the rows.
void WriteBatchStatus(httpx::ResponseWriter& w, const httpx::Request& r, const OrdersDeps& deps,
                      const tenant::ID& tenant, const std::vector<std::string>& raw_numbers,
                      ord::BulkStatusRequest request, const RoomWrite& room) {
  for (const std::string& raw : raw_numbers) {
    errs::Result<ord::OrderNumber> number = ord::ParseOrderNumber(raw);
    if (!number) return response::Error(w, OrderFault(number.error()));
    request.numbers.push_back(std::move(*number));
  }
  // The plan also folds repeated numbers: A-1, A-2, A-1, A-3 become three writes.
  errs::Result<std::vector<ord::StatusWrite>> planned = request.Plan();
  if (!planned) return response::Error(w, OrderFault(planned.error()));
  AppliedWrites applied = ApplyStatusWrites(r, deps, tenant, *planned, "bulk-status",
                                            WriteOptionsForRoom(deps, room.room, room.skip_intake));
  // The header speaks for the whole answer, so the first pending row is enough; the rows tell
  // which orders are meant. This has to come before the rows are moved into the answer.
  for (const OrderStatusRow& row : applied.rows) {
    if (row.cache_pending) {
      MarkCachePending(w);
      break;
    }
  }
  response::JSON(w, 200,
                 BatchStatusAnswer{.results = std::move(applied.rows),
                                   .updated = applied.updated,
                                   .not_attempted = applied.not_attempted});
}

// The values every order of a batch shares, with numbers left empty for WriteBatchStatus to fill.
// They are taken from the same MailRequest::OrderWrite that the single route uses, so mail
// settings mean the same on both ways.
ord::BulkStatusRequest BulkTemplate(ord::Status target, std::string_view shop_id,
                                    const MailRequest& mail) {
  const ord::StatusWrite write = mail.OrderWrite(shop_id);
  return ord::BulkStatusRequest{.numbers = {},
                                .target = target,
                                .shop_id = write.shop_id,
                                .send_mail = write.send_mail,
                                .send_bcc = write.send_bcc,
                                .mail_template_id = write.mail_template_id,
                                .mail_subject = write.mail_subject,
                                .mail_text = write.mail_text};
}

// The order source, or internal.unavailable answered.
std::optional<tenant::ID> StatusWriteTenant(httpx::ResponseWriter& w, const httpx::Request& r,
                                            const OrdersDeps& deps) {
  // Callers return at once on nullopt and write nothing more.
  std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
  if (!tenant) return std::nullopt;
  // Checked before the body is read, and needed because the handlers later dereference deps.source
  // without asking again.
  if (!deps.source) {
    response::Error(w, apperr::New("internal.unavailable"));
    return std::nullopt;
  }
  return tenant;
}

// Changes one order. All input is checked before the order is held, so a bad request never takes a
// hold. Unlike in a batch, a failed or foreign hold becomes the answer of the whole request.
httpx::Handler HandleOrderStatus(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = StatusWriteTenant(w, r, deps);
    if (!tenant) return;
    SingleOrderStatusRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    const MailRequest& mail = in.mail;
    if (errs::Result<void> checked = mail.Check(); !checked) {
      return response::Error(w, checked.error());
    }
    errs::Result<ord::OrderNumber> number = ord::ParseOrderNumber(in.order_number);
    if (!number) return response::Error(w, OrderFault(number.error()));
    errs::Result<ord::Status> target = ord::ParseStatus(in.status);
    if (!target) return response::Error(w, OrderFault(target.error()));
    // Needs the parsed target, since the answer depends on the room and the status together.
    const errs::Result<bool> skip = IntakeSkipOf(r, deps, *tenant, in.room, *target);
    if (!skip) return response::Error(w, skip.error());
    ord::StatusWrite write = mail.OrderWrite(in.shop_id);
    write.number = *number;
    write.target = *target;
    const auto options = WriteOptionsForRoom(deps, in.room, *skip);
    ord::StatusResult result;
    errs::Result<st::HoldOutcome> held =
        HoldOrder(deps, r, *tenant, number->String(), "status",
                  [&](const ctx::Context& c) -> errs::Result<void> {
                    KV_ASSIGN_OR_RETURN(
                        result, ord::ChangeStatus(c, *tenant, *deps.source, deps.source_from_order,
                                                  *number, *target, options(write)));
                    return {};
                  });
    if (!held) return response::Error(w, OrderFault(held.error()));
    if (!held->Held()) {
      return response::Error(w, OrderLockFault(number->String(), held->held_by, held->since));
    }
    if (result.cache_pending) MarkCachePending(w);
    response::JSON(w, 200, StatusRowOf(*number, result));
  };
}

// The target status and the room are checked here, the order numbers later in WriteBatchStatus. A
// request with both a bad status and a bad number is therefore answered for the status.
httpx::Handler HandleOrderBulkStatus(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = StatusWriteTenant(w, r, deps);
    if (!tenant) return;
    BulkOrderStatusRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    const MailRequest& mail = in.mail;
    if (errs::Result<void> checked = mail.Check(); !checked) {
      return response::Error(w, checked.error());
    }
    errs::Result<ord::Status> target = ord::ParseStatus(in.target_status);
    if (!target) return response::Error(w, OrderFault(target.error()));
    const errs::Result<bool> skip = IntakeSkipOf(r, deps, *tenant, in.room, *target);
    if (!skip) return response::Error(w, skip.error());
    WriteBatchStatus(w, r, deps, *tenant, in.order_numbers, BulkTemplate(*target, in.shop_id, mail),
                     RoomWrite{.room = in.room, .skip_intake = *skip});
  };
}

httpx::Handler HandleOrderPark(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = StatusWriteTenant(w, r, deps);
    if (!tenant) return;
    ParkOrdersRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    const MailRequest& mail = in.mail;
    if (errs::Result<void> checked = mail.Check(); !checked) {
      return response::Error(w, checked.error());
    }
    // Parking names no room and no shop: the empty RoomWrite leaves the filling flag off and
    // grants no skip of the intake approval, and the room configuration is not consulted.
    WriteBatchStatus(w, r, deps, *tenant, in.order_numbers,
                     BulkTemplate(ord::kStatusOnHoldOther, "", mail), RoomWrite{});
  };
}

}  // namespace

// Tells whether a write from this room to this status may pass without an intake approval, or
// fails when the room word or the configuration refuses it. Called before any hold, so a refusal
// costs no write.
errs::Result<bool> IntakeSkipOf(const httpx::Request& r, const OrdersDeps& deps,
                                const tenant::ID& tenant, std::string_view room_word,
                                ord::Status target) {
  std::optional<st::Room> named;
  // An empty word is allowed and goes on as "no room named"; an unknown word is refused, even when
  // no room configuration is set.
  if (!room_word.empty()) {
    errs::Result<st::Room> room = st::ParseRoom(room_word);
    if (!room) return errs::Fail(apperr::Invalid("request.invalid_parameter"));
    named = *room;
  }
  // Without a configuration nothing grants the skip, so the approval stays required.
  if (!deps.room_config) return false;
  errs::Result<bool> skip = deps.room_config->IntakeSkip(r.context, tenant, named, target);
  if (!skip) return errs::Fail(stations::StationFault(skip.error()));
  return *skip;
}

// Each handler gets its own copy of deps. Pointers in it still lead to the shared objects, but
// members replaced in the caller's struct afterwards do not reach the handlers.
void RegisterOrderStatus(chain::APIMux& mux, const OrdersDeps& deps) {
  mux.Handle("POST /api/v1/orders/status", HandleOrderStatus(deps));
  mux.Handle("POST /api/v1/orders/bulk-status", HandleOrderBulkStatus(deps));
  mux.Handle("POST /api/v1/orders/park", HandleOrderPark(deps));
}

}  // namespace kalvento::httpapi::orders
