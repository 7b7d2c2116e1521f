// The office inbox: the pharmacy's open orders from the office cache with
// where each goes next, filtered by the query, and the same answer after a
// forced rebuild of the cache.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agentkit/httpresponse/encode.h"
#include "internal/domain/orders/office.h"
#include "internal/domain/orders/office_inbox.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/stations/room_config.h"
#include "internal/httpapi/chain/kept_answer.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/orderanswers/office_inbox.h"
#include "internal/services/orderanswers/spliced_rows.h"

namespace kalvento::httpapi::orders {

namespace {

namespace ord = domain::orders;
namespace st = domain::stations;

// Handed to OrderQueryInt as the fallback for maxAgeDays; minAgeDays falls back to 0 instead.
constexpr std::int64_t kDefaultMaxAgeDays = 14;
// Inclusive: minAgeDays=36500 passes, 36501 and -1 are refused.
constexpr std::int64_t kMaxMinAgeDays = 36500;
// About the encoded sizes of an inbox answer's parts (its frame with the
// room configuration, a row, an order number in the ready, stale and pickup
// lists), to size the answer's text up front.
constexpr std::size_t kAnswerFrameBytes = 4096;
constexpr std::size_t kEncodedRowBytes = 560;
constexpr std::size_t kListedNumberBytes = 24;

struct DeliveryOptionView {
  std::string value;
  std::string label;

  static const jsonx::Fields<DeliveryOptionView>& JsonFields() {
    static const jsonx::Fields<DeliveryOptionView> fields{
        jsonx::Field<&DeliveryOptionView::value>("value"),
        jsonx::Field<&DeliveryOptionView::label>("label"),
    };
    return fields;
  }
};

// Both members are JSON values made by the stations code, so the layout of a room's configuration
// is decided there and not repeated here.
struct OfficeFulfillmentView {
  jsonx::Value pickup;
  jsonx::Value shipping;

  static const jsonx::Fields<OfficeFulfillmentView>& JsonFields() {
    static const jsonx::Fields<OfficeFulfillmentView> fields{
        jsonx::Field<&OfficeFulfillmentView::pickup>("pickup"),
        jsonx::Field<&OfficeFulfillmentView::shipping>("shipping"),
    };
    return fields;
  }
};

// One order as the inbox lists it. Its encoded text is reused between answers, so a new member
// whose source can change without a new row edition must also go into WrittenRow and WrittenAlike;
// otherwise an outdated text would be spliced in.
struct OfficeOrderRow {
  std::string fulfillment_room;
  bool can_progress_without_intake_approval = false;
  bool can_progress = false;
  std::string order_number;
  IntakeApprovalView intake_approval;
  std::string shop_id;
  std::optional<response::Instant> created_at;
  std::string name;
  std::optional<double> value;
  std::string delivery;
  std::string delivery_value;
  std::string delivery_label;
  std::string payment_attribute;
  std::optional<std::int64_t> age_days;
  std::string reservation_status;
  bool status_pending = false;
  std::string payment_status;
  std::string prescription_status;
  std::string channel;

  static const jsonx::Fields<OfficeOrderRow>& JsonFields() {
    using T = OfficeOrderRow;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::fulfillment_room>("fulfillmentRoom", jsonx::kOmitEmpty),
        jsonx::Field<&T::can_progress_without_intake_approval>("canProgressWithoutIntakeApproval"),
        jsonx::Field<&T::can_progress>("canProgress"),
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::intake_approval>("intakeApproval"),
        jsonx::Field<&T::shop_id>("shopId", jsonx::kOmitEmpty),
        jsonx::Field<&T::created_at>("createdAt", jsonx::kOmitEmpty),
        jsonx::Field<&T::name>("name", jsonx::kOmitEmpty),
        jsonx::Field<&T::value>("value", jsonx::kOmitEmpty),
        jsonx::Field<&T::delivery>("delivery"),
        jsonx::Field<&T::delivery_value>("deliveryValue", jsonx::kOmitEmpty),
        jsonx::Field<&T::delivery_label>("deliveryLabel", jsonx::kOmitEmpty),
        jsonx::Field<&T::payment_attribute>("paymentAttribute", jsonx::kOmitEmpty),
        jsonx::Field<&T::age_days>("ageDays", jsonx::kOmitEmpty),
        jsonx::Field<&T::reservation_status>("reservationStatus"),
        jsonx::Field<&T::status_pending>("statusPending", jsonx::kOmitEmpty),
        jsonx::Field<&T::payment_status>("paymentStatus"),
        jsonx::Field<&T::prescription_status>("prescriptionStatus"),
        jsonx::Field<&T::channel>("channel"),
    };
    return fields;
  }
};

// What a row's text was written from, kept beside the text for the answers
// after it: the row by its edition, which names everything it holds.
struct WrittenRow {
  std::string number;
  std::uint64_t edition = 0;
  // From here on come the values that belong to the inbox entry or to the moment of the answer.
  // They can change while the row keeps its edition, so each is kept and compared by itself.
  ord::IntakeApproval approval;
  std::string room;
  std::string delivery_label;
  bool can_progress_without_intake_approval = false;
  bool can_progress = false;
  std::optional<std::int64_t> age_days;
};

// Whether the entry, at an age of age days, is written as the row was:
// everything OfficeOrderRowOf writes it from is alike.
bool WrittenAlike(const WrittenRow& was, const ord::OfficeInboxEntry& entry,
                  std::optional<std::int64_t> age) {
  // Edition 0 never matches, not even another 0, so such a row is written anew each time. Age
  // counts because the text holds ageDays: a row written at 3 days is reused while AgeDays still
  // gives 3 and rewritten once it gives 4. The number and flag comparisons come first, so strings
  // and the approval are compared only when those agree.
  return entry.edition != 0 && entry.edition == was.edition && age == was.age_days &&
         entry.can_progress_without_intake_approval == was.can_progress_without_intake_approval &&
         entry.can_progress == was.can_progress && entry.room == was.room &&
         entry.delivery_label == was.delivery_label && *entry.approval == was.approval;
}

using SplicedRows = orderanswers::SplicedRows<WrittenRow>;

// The answer's rows, each the text it had in an answer before where it
// reads alike, else written anew.
struct SplicedOrders {
  // Both pointers are borrowed from EncodeOfficeInbox and must stay valid until the encoding has
  // finished.
  SplicedRows::Splice* splice = nullptr;
  const ord::OfficeInboxAnswer* made = nullptr;
};
OfficeOrderRow OfficeOrderRowOf(clock::Instant now, const ord::OfficeInboxEntry& entry);
void JsonWrite(jsonx::Writer& w, const SplicedOrders& orders) {
  // The answer's own time rather than a fresh clock reading. The age compared, the age kept in
  // WrittenRow and the age written by OfficeOrderRowOf are then the same, even if a day turns over
  // during the loop.
  const clock::Instant at = orders.made->at;
  w.BeginArray();
  for (const ord::OfficeInboxEntry& entry : orders.made->orders) {
    const std::optional<std::int64_t> age = entry.row->AgeDays(at);
    // The order number finds the earlier row. The three callbacks tell whether that row reads
    // alike, write the text anew, and record what the text was made from. They capture the entry
    // and age of this turn of the loop by reference, so they must not be held beyond the call.
    orders.splice->Row(
        w, entry.row->number.String(),
        [&](const WrittenRow& was) { return WrittenAlike(was, entry, age); },
        [&](jsonx::Writer& out) { jsonx::Write(out, OfficeOrderRowOf(at, entry)); },
        [&] {
          return WrittenRow{
              .number = entry.row->number.String(),
              .edition = entry.edition,
              .approval = *entry.approval,
              .room = entry.room,
              .delivery_label = entry.delivery_label,
              .can_progress_without_intake_approval = entry.can_progress_without_intake_approval,
              .can_progress = entry.can_progress,
              .age_days = age};
        });
  }
  orders.splice->End(w);
  w.EndArray();
}
// Decoding fails by design: a SplicedOrders holds only pointers to a splice and an answer, and
// JSON input could supply neither.
errs::Result<void> JsonRead(jsonx::Decoder&, SplicedOrders&) {
  return errs::Fail(errs::New("an inbox's rows are written, never read"));
}

struct OfficeInboxSummary {
  std::int64_t pickup_ready = 0;
  std::int64_t total = 0;
  std::int64_t approval_required = 0;
  std::int64_t ready = 0;
  std::int64_t stale = 0;

  static const jsonx::Fields<OfficeInboxSummary>& JsonFields() {
    using T = OfficeInboxSummary;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::pickup_ready>("pickupReady"),
        jsonx::Field<&T::total>("total"),
        jsonx::Field<&T::approval_required>("approvalRequired"),
        jsonx::Field<&T::ready>("ready"),
        jsonx::Field<&T::stale>("stale"),
    };
    return fields;
  }
};

// The whole response body. It must not outlive the encoding call that fills it, since its orders
// member points at that call's splice and at the answer it was given.
struct OfficeInboxAnswer {
  // Set together with status_targets, and only when the room configurations came along; otherwise
  // both are left out of the JSON.
  std::optional<OfficeFulfillmentView> fulfillment;
  std::vector<std::string> pickup_ready;
  std::vector<DeliveryOptionView> delivery_options;
  std::optional<std::vector<std::string>> status_targets;
  SplicedOrders orders;
  std::vector<std::string> ready;
  std::vector<std::string> stale;
  std::int64_t count = 0;
  OfficeInboxSummary summary;

  static const jsonx::Fields<OfficeInboxAnswer>& JsonFields() {
    using T = OfficeInboxAnswer;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::fulfillment>("fulfillment", jsonx::kOmitEmpty),
        jsonx::Field<&T::pickup_ready>("pickupReady"),
        jsonx::Field<&T::delivery_options>("deliveryOptions"),
        jsonx::Field<&T::status_targets>("statusTargets", jsonx::kOmitEmpty),
        jsonx::Field<&T::orders>("orders"),
        jsonx::Field<&T::ready>("ready"),
        jsonx::Field<&T::stale>("stale"),
        jsonx::Field<&T::count>("count"),
        jsonx::Field<&T::summary>("summary"),
    };
    return fields;
  }
};

// Writes the complete refusal, so the caller has to return without writing anything else. Unlike
// MailRequest::Check, it names the parameter in the problem's params.
void RefuseOrderParameter(httpx::ResponseWriter& w, std::string_view parameter) {
  response::Error(
      w,
      apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam(parameter)));
}

// Compares exactly, case included: "paid" is found, "Paid" is not. Callers let the empty value
// through before asking.
bool OneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// The query's filter; none when a parameter was refused (answered).
std::optional<ord::OfficeFilter> OfficeFilterOf(httpx::ResponseWriter& w,
                                                const httpx::Values& query) {
  // An absent or empty flag means off and "1" means on. Anything else is refused, so ready=0 and
  // ready=true do not quietly count as off.
  for (const std::string_view flag : {"ready", "stale", "pickupReady"}) {
    const std::string value = query.Get(flag);
    if (!value.empty() && value != "1") {
      RefuseOrderParameter(w, "status");
      return std::nullopt;
    }
  }
  // This and the approval check below only validate. Neither value enters the filter;
  // OfficeInboxQueryOf reads both again once the whole filter has been accepted.
  if (const std::string v = query.Get("fulfillment");
      !v.empty() && !OneOf(v, {"pickup", "shipping"})) {
    RefuseOrderParameter(w, "status");
    return std::nullopt;
  }
  if (const std::string v = query.Get("approval");
      !v.empty() && !OneOf(v, {"any", "waiting", "approved", "required"})) {
    RefuseOrderParameter(w, "status");
    return std::nullopt;
  }
  ord::OfficeFilter filter;
  // An empty value and "any" both leave the filter's payment untouched, so "any" itself never
  // reaches the filter. Prescription, delivery and status follow the same pattern.
  if (const std::string v = query.Get("payment"); !v.empty() && v != "any") {
    if (!OneOf(v, {"paid", "unpaid", "initiated", "cancelled", "unknown"})) {
      RefuseOrderParameter(w, "payment");
      return std::nullopt;
    }
    filter.payment = v;
  }
  if (const std::string v = query.Get("prescription"); !v.empty() && v != "any") {
    if (!OneOf(v, {"received", "open", "unknown"})) {
      RefuseOrderParameter(w, "prescription");
      return std::nullopt;
    }
    filter.prescription = v;
  }
  // There is no "any" here: deliveryValue=any would look for that very text. An empty value is
  // valid, so an absent parameter passes the check.
  filter.delivery_value = query.Get("deliveryValue");
  if (!ValidDeliveryFilter(filter.delivery_value)) {
    RefuseOrderParameter(w, "channel");
    return std::nullopt;
  }
  if (const std::string v = query.Get("delivery"); !v.empty() && v != "any") {
    if (!OneOf(v, {"pickup", "express", "machine", "unknown", "standard"})) {
      RefuseOrderParameter(w, "channel");
      return std::nullopt;
    }
    filter.delivery = v;
  }
  // A missing value here means that the number was refused and answered already, so the request
  // ends without a second refusal.
  const std::optional<std::int64_t> min_age = OrderQueryInt(w, query, "minAgeDays", 0);
  if (!min_age) return std::nullopt;
  if (*min_age < 0 || *min_age > kMaxMinAgeDays) {
    RefuseOrderParameter(w, "minAgeDays");
    return std::nullopt;
  }
  filter.min_age_days = *min_age;
  if (const std::string v = query.Get("status"); !v.empty() && v != "any") {
    errs::Result<ord::Status> status = ord::ParseStatus(v);
    // The inbox lists open orders, so the two finished statuses are refused although they parse.
    // The test for a failed parse must stay first, since the status may be read only after it.
    if (!status || *status == ord::kStatusComplete || *status == ord::kStatusCanceled) {
      RefuseOrderParameter(w, "status");
      return std::nullopt;
    }
    filter.status = *status;
  }
  filter.query = query.Get("q");
  return filter;
}

// Builds the JSON view of one entry. The age is taken at now, which JsonWrite sets to the answer's
// time; a clock reading in here could disagree with the age kept for reuse.
OfficeOrderRow OfficeOrderRowOf(clock::Instant now, const ord::OfficeInboxEntry& entry) {
  const ord::OfficeRow& row = *entry.row;
  OfficeOrderRow out;
  out.fulfillment_room = entry.room;
  out.can_progress_without_intake_approval = entry.can_progress_without_intake_approval;
  out.can_progress = entry.can_progress;
  out.order_number = row.number.String();
  out.intake_approval = IntakeApprovalViewOf(*entry.approval);
  out.shop_id = row.shop_id;
  // A zero time means no creation date, and leaving the member unset keeps it out of the JSON
  // instead of sending a meaningless date.
  if (!clock::IsZero(row.created_at)) out.created_at = response::Instant(row.created_at);
  out.name = row.FullName();
  // Set only when known, so that an order worth 0 can be told apart from one whose value is
  // missing.
  if (row.value_known) out.value = row.value;
  out.delivery = ord::OfficeDeliveryText(row);
  out.delivery_value = row.SourceDeliveryValue();
  out.delivery_label = entry.delivery_label;
  out.payment_attribute = row.payment_attribute;
  out.age_days = row.AgeDays(now);
  out.reservation_status = std::string(row.status.String());
  out.status_pending = row.status_pending;
  out.payment_status = std::string(row.payment.String());
  out.prescription_status = std::string(row.prescription.String());
  out.channel = std::string(row.channel.WireString());
  return out;
}

// Encodes one inbox answer, taking row texts from earlier answers through spliced where they still
// hold. The steps are ordered: begin the splice, encode through it, and only then keep it together
// with the finished text.
errs::Result<orderanswers::InboxBody> EncodeOfficeInbox(const orderanswers::OfficeInboxParts& parts,
                                                        SplicedRows& spliced) {
  const ord::OfficeInboxAnswer& made = parts.answer;
  OfficeInboxAnswer answer;
  // The three configurations are read by position: pickup, shipping, then the room whose statuses
  // become the status targets. With any other count both parts stay unset.
  if (parts.rooms.size() == 3) {
    answer.fulfillment = OfficeFulfillmentView{
        .pickup = stations::RoomConfigViewOf(st::Room::kPickup, *parts.rooms[0]),
        .shipping = stations::RoomConfigViewOf(st::Room::kShipping, *parts.rooms[1]),
    };
    // Engaged before the loop, so a room without statuses yields a present but empty list rather
    // than an absent one.
    answer.status_targets.emplace();
    for (const ord::Status s : parts.rooms[2]->statuses) {
      answer.status_targets->emplace_back(s.String());
    }
  }
  for (const ord::DeliveryOption& option : parts.options) {
    answer.delivery_options.push_back({.value = option.value, .label = option.label});
  }
  // The splice belongs to one tenant. The query text goes along only when parts.read is set;
  // otherwise Begin gets nullopt.
  SplicedRows::Splice splice = spliced.Begin(
      parts.tenant.String(), parts.read ? std::optional<std::string>(parts.query) : std::nullopt);
  answer.orders = SplicedOrders{.splice = &splice, .made = &made};
  answer.pickup_ready = made.pickup_ready;
  answer.ready = made.ready;
  answer.stale = made.stale;
  // Counts the rows in this answer, while summary.total is taken over from the made answer's own
  // summary; the two need not be equal.
  answer.count = static_cast<std::int64_t>(made.orders.size());
  answer.summary = OfficeInboxSummary{.pickup_ready = made.summary.pickup_ready,
                                      .total = made.summary.total,
                                      .approval_required = made.summary.approval_required,
                                      .ready = made.summary.ready,
                                      .stale = made.summary.stale};
  // Room for the whole text at once: a first page of thousands of rows is
  // megabytes, which growing would copy again and again.
  const std::size_t listed = answer.ready.size() + answer.stale.size() + answer.pickup_ready.size();
  // With 1000 rows and 50 listed numbers the estimate is 4096 + 560000 + 1200 = 565296 bytes. An
  // order in two of the lists counts twice, as it is written twice. If encoding fails the macro
  // returns here, so the splice of an unfinished text is never kept.
  KV_ASSIGN_OR_RETURN(std::string text,
                      agentkit::httpresponse::EncodeJSON(
                          answer, kAnswerFrameBytes + kEncodedRowBytes * made.orders.size() +
                                      kListedNumberBytes * listed));
  // Shared and const because the same text is both kept for later splicing and returned as the
  // response body.
  auto body = std::make_shared<const std::string>(std::move(text));
  // Moves the splice away, so this has to follow the encoding, which writes through a pointer to
  // it.
  spliced.Keep(std::move(splice), body);
  return body;
}

// The query's inbox question; none when a parameter was refused (answered).
std::optional<ord::OfficeInboxQuery> OfficeInboxQueryOf(httpx::ResponseWriter& w,
                                                        const httpx::Values& query) {
  const std::optional<std::int64_t> max_age =
      OrderQueryInt(w, query, "maxAgeDays", kDefaultMaxAgeDays);
  if (!max_age) return std::nullopt;
  // Runs after maxAgeDays was accepted, so a request with several bad parameters is refused once,
  // for the first one found.
  std::optional<ord::OfficeFilter> filter = OfficeFilterOf(w, query);
  if (!filter) return std::nullopt;
  return ord::OfficeInboxQuery{.filter = *std::move(filter),
                               .max_age_days = *max_age,
                               .only_ready = query.Get("ready") == "1",
                               .only_stale = query.Get("stale") == "1",
                               .only_pickup_ready = query.Get("pickupReady") == "1",
                               .approval = query.Get("approval"),
                               .fulfillment = query.Get("fulfillment")};
}

// Each kind of failure is turned into a problem by the code that knows its errors: rooms by the
// stations mapping, orders by the order mapping. The switch has no default, so a new InboxFault
// needs its own case or the request would get no answer from here.
void WriteInboxFailure(httpx::ResponseWriter& w, const orderanswers::InboxFailure& failure) {
  switch (failure.fault) {
    case orderanswers::InboxFault::kEncoding:
      return response::detail::WriteEncoded(w, 200, errs::Fail(failure.err));
    case orderanswers::InboxFault::kRooms:
      return response::Error(w, stations::StationFault(failure.err));
    case orderanswers::InboxFault::kOrders:
      return response::Error(w, OrderFault(failure.err));
  }
}

// What one inbox route holds for its answers: the use case, the layouts of
// the answers its encoding writes of (borrowed by the encoding), and the
// tags and gzip forms of the kept answers (a forced rebuild's answer is new
// each time and goes out plain).
struct InboxRoute {
  // The encoding callback captures this, so it reaches the spliced rows of this very object for as
  // long as the inbox lives.
  explicit InboxRoute(const OrdersDeps& deps)
      : inbox(orderanswers::OfficeInboxPorts{.office = deps.office,
                                             .shared = deps.office_shared,
                                             .options = deps.office_options,
                                             .refresh = deps.office_refresh,
                                             .workflow = deps.workflow,
                                             .rooms = deps.room_config,
                                             .intake = deps.intake,
                                             .now = deps.now},
              [this](const orderanswers::OfficeInboxParts& parts) {
                return EncodeOfficeInbox(parts, spliced);
              }) {}
  // A copy would carry a callback still pointing at the first object's spliced rows, hence no
  // copying.
  InboxRoute(const InboxRoute&) = delete;
  InboxRoute& operator=(const InboxRoute&) = delete;

  // Declared before inbox on purpose: members are destroyed in reverse order, so the rows outlive
  // the inbox whose callback uses them. The returned view points into the row's own number and
  // holds only as long as that row.
  SplicedRows spliced{[](const WrittenRow& row) -> std::string_view { return row.number; }};
  orderanswers::OfficeInbox inbox;
  chain::KeptForms forms;
};

// Each call makes one InboxRoute, and copies of the handler share it through the shared pointer.
// The read and refresh routes therefore keep separate spliced rows and kept forms.
httpx::Handler HandleOfficeInbox(const OrdersDeps& deps, bool refresh) {
  return [route = std::make_shared<InboxRoute>(deps), refresh](httpx::ResponseWriter& w,
                                                               httpx::Request& r) {
    orderanswers::OfficeInbox* const inbox = &route->inbox;
    const std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
    if (!tenant) return;
    // A rebuild and a read need different things, so each asks its own question. This comes before
    // the query is parsed, so an unavailable inbox is reported even when a parameter is bad too.
    if (refresh ? !inbox->Rebuildable() : !inbox->Available()) {
      return response::Error(w, apperr::New("internal.unavailable"));
    }
    // Parsed once: a look at each parameter would parse the whole query
    // again. Validated before a rebuild: a refused query never costs one.
    const httpx::Values values = r.Query();
    const std::optional<ord::OfficeInboxQuery> query = OfficeInboxQueryOf(w, values);
    if (!query) return;
    // Only a read passes the raw query text on; a rebuild works from the parsed query alone.
    orderanswers::InboxAnswer answer =
        refresh ? inbox->Rebuild(r.context, *tenant, *query)
                : inbox->Read(r.context, *tenant, *query, r.url.raw_query);
    if (!answer) {
      WriteInboxFailure(w, answer.error());
    } else if (refresh) {
      response::SharedJSON(w, 200, *std::move(answer));
    } else {
      chain::WriteKeptJSON(w, r, route->forms, *std::move(answer));
    }
    // Once the answer is out.
    inbox->LetGoOfReplaced();
  };
}

}  // namespace

// Puts both inbox routes on the mux. The refresh is a POST but takes the same filters from the
// query string; its handler does not look at the request body.
void RegisterOrderOffice(chain::APIMux& mux, const OrdersDeps& deps) {
  mux.Handle("GET /api/v1/orders", HandleOfficeInbox(deps, false));
  mux.Handle("POST /api/v1/orders/refresh", HandleOfficeInbox(deps, true));
}

}  // namespace kalvento::httpapi::orders
