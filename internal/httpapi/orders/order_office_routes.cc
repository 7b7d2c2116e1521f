// The office inbox: the pharmacy's open orders from the office cache with
// where each goes next, filtered by the query, and the same answer after a
// forced rebuild of the cache.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agentkit/httpresponse/encode.h"
#include "internal/domain/orders/office.h"
#include "internal/domain/orders/office_rows.h"
#include "internal/domain/orders/office_view.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/stations/room_config.h"
#include "internal/httpapi/chain/kept_answer.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/orders/order_faults.h"
#include "internal/httpapi/orders/order_mail.h"
#include "internal/httpapi/orders/order_office_memo.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/orders/order_shared.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/stations/station_faults.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi {

using domain::orders::OfficeInboxRow;
using domain::orders::OfficeInboxView;
namespace {

namespace ord = domain::orders;
namespace st = domain::stations;
namespace wf = domain::workflow;

constexpr std::int64_t kDefaultMaxAgeDays = 14;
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

struct OfficeInboxAnswer {
  std::optional<OfficeFulfillmentView> fulfillment;
  std::vector<std::string> pickup_ready;
  std::vector<DeliveryOptionView> delivery_options;
  std::optional<std::vector<std::string>> status_targets;
  std::vector<OfficeOrderRow> orders;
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

void RefuseOrderParameter(httpx::ResponseWriter& w, std::string_view parameter) {
  response::Error(
      w,
      apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam(parameter)));
}

bool OneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// The query's filter; none when a parameter was refused (answered).
std::optional<ord::OfficeFilter> OfficeFilterOf(httpx::ResponseWriter& w,
                                                const httpx::Values& query) {
  for (const std::string_view flag : {"ready", "stale", "pickupReady"}) {
    const std::string value = query.Get(flag);
    if (!value.empty() && value != "1") {
      RefuseOrderParameter(w, "status");
      return std::nullopt;
    }
  }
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
  const std::optional<std::int64_t> min_age = OrderQueryInt(w, query, "minAgeDays", 0);
  if (!min_age) return std::nullopt;
  if (*min_age < 0 || *min_age > kMaxMinAgeDays) {
    RefuseOrderParameter(w, "minAgeDays");
    return std::nullopt;
  }
  filter.min_age_days = *min_age;
  if (const std::string v = query.Get("status"); !v.empty() && v != "any") {
    errs::Result<ord::Status> status = ord::ParseStatus(v);
    if (!status || *status == ord::kStatusComplete || *status == ord::kStatusCanceled) {
      RefuseOrderParameter(w, "status");
      return std::nullopt;
    }
    filter.status = *status;
  }
  filter.query = query.Get("q");
  return filter;
}

OfficeOrderRow OfficeOrderRowOf(clock::Instant now, const ord::OfficeRow& row) {
  OfficeOrderRow out;
  out.order_number = row.number.String();
  out.shop_id = row.shop_id;
  if (!clock::IsZero(row.created_at)) out.created_at = response::Instant(row.created_at);
  out.name = row.FullName();
  if (row.value_known) out.value = row.value;
  out.delivery = ord::OfficeDeliveryText(row);
  out.delivery_value = row.SourceDeliveryValue();
  out.payment_attribute = row.payment_attribute;
  out.age_days = row.AgeDays(now);
  out.reservation_status = std::string(row.status.String());
  out.status_pending = row.status_pending;
  out.payment_status = std::string(row.payment.String());
  out.prescription_status = std::string(row.prescription.String());
  out.channel = std::string(row.channel.WireString());
  return out;
}

// The reader's own options, else the rows' distinct valid delivery values,
// each its own label, sorted by value.
errs::Result<std::shared_ptr<const std::vector<ord::DeliveryOption>>> OfficeDeliveryOptions(
    const ctx::Context& c, const tenant::ID& tenant, ord::DeliveryOptionsReader* own,
    const std::function<const std::vector<const ord::OfficeRow*>&()>& rows) {
  if (own != nullptr) {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<const std::vector<ord::DeliveryOption>> shared,
                        own->SharedDeliveryOptions(c, tenant));
    if (shared == nullptr) shared = std::make_shared<const std::vector<ord::DeliveryOption>>();
    return shared;
  }
  std::set<std::string> values;
  for (const ord::OfficeRow* row : rows()) {
    const std::string& value = row->SourceDeliveryValue();
    if (!value.empty() && ValidDeliveryFilter(value)) values.insert(value);
  }
  std::vector<ord::DeliveryOption> out;
  for (const std::string& value : values) out.push_back({.value = value, .label = value});
  return std::make_shared<const std::vector<ord::DeliveryOption>>(std::move(out));
}

// The pickup, shipping and office rooms' configurations, in this order;
// none without room settings.
errs::Result<std::vector<std::shared_ptr<const st::RoomConfig>>> InboxRooms(
    const ctx::Context& c, const tenant::ID& tenant, st::RoomSettings* rooms) {
  if (!rooms) return std::vector<std::shared_ptr<const st::RoomConfig>>{};
  static constexpr st::Room kRooms[] = {st::Room::kPickup, st::Room::kShipping, st::Room::kOffice};
  return rooms->SharedConfigs(c, tenant, kRooms);
}

// The inbox answer's text and the first instant it may read otherwise.
struct EncodedInbox {
  errs::Result<std::string> body;
  clock::Instant until;
};

EncodedInbox EncodeOfficeInbox(const httpx::Request& r, const OrdersDeps& deps, clock::Instant now,
                               std::int64_t max_age_days, const ord::OfficeFilter& filter,
                               const std::vector<ord::DeliveryOption>& options,
                               const std::vector<std::shared_ptr<const st::RoomConfig>>& rooms,
                               const std::vector<ord::OfficeRow>& rows, const OfficeInboxView& view,
                               // one for each visible row, or none at all
                               const std::vector<ord::IntakeApproval>& approvals,
                               // one for each row, or none
                               const std::vector<ord::FoldedOfficeRow>* folds) {
  const bool only_ready = QueryValue(r, "ready") == "1";
  const bool only_stale = QueryValue(r, "stale") == "1";
  const bool only_pickup_ready = QueryValue(r, "pickupReady") == "1";
  const std::string approval_filter = QueryValue(r, "approval");
  const std::string fulfillment_filter = QueryValue(r, "fulfillment");
  const ord::OfficeMatcher match(filter);

  OfficeInboxAnswer answer;
  if (deps.room_config) {
    answer.fulfillment = OfficeFulfillmentView{
        .pickup = RoomConfigViewOf(st::Room::kPickup, *rooms[0]),
        .shipping = RoomConfigViewOf(st::Room::kShipping, *rooms[1]),
    };
    answer.status_targets.emplace();
    for (const ord::Status s : rooms[2]->statuses) answer.status_targets->emplace_back(s.String());
  }
  const std::vector<std::size_t>& inbox = view.visible;
  answer.summary.total = static_cast<std::int64_t>(inbox.size());
  std::map<std::string, std::string> labels;
  for (const ord::DeliveryOption& option : options) {
    labels[option.value] = option.label;
    answer.delivery_options.push_back({.value = option.value, .label = option.label});
  }

  clock::Instant until = clock::Instant::max();
  // A large pharmacy's inbox holds thousands of rows: growing the list
  // as it fills would move every row built so far again and again.
  answer.orders.reserve(inbox.size());
  // Every row counts in the summary; only the rows the filters keep are
  // built into the answer (a search keeps a few of thousands).
  for (std::size_t i = 0; i < inbox.size(); ++i) {
    const ord::OfficeRow* row = &rows[inbox[i]];
    const OfficeInboxRow& seen = view.by_row[inbox[i]];
    until = std::min(until, row->AgeUnchangedUntil(now));
    static const ord::IntakeApproval kNone;
    const ord::IntakeApproval& approval = approvals.empty() ? kNone : approvals[i];
    const bool pending = approval.required && !approval.approved;
    const bool ready = seen.filling_ready && !pending;
    const std::string& room = seen.room;
    const bool pickup_ready = room == "pickup" && row->status == ord::kStatusPickupReady;
    const bool stale = row->IsStale(now, max_age_days);

    if (pickup_ready) ++answer.summary.pickup_ready;
    if (pending) ++answer.summary.approval_required;
    if (ready) ++answer.summary.ready;
    if (stale) ++answer.summary.stale;

    bool keep = true;
    if (approval_filter == "required") keep = pending;
    if (approval_filter == "approved") keep = approval.approved;
    if (approval_filter == "waiting") keep = !approval.required && !approval.approved;
    keep = keep && (!only_ready || ready) && (!only_stale || stale) &&
           (!only_pickup_ready || pickup_ready) &&
           (fulfillment_filter.empty() || fulfillment_filter == room) &&
           (folds != nullptr ? match.Keep(now, *row, (*folds)[inbox[i]]) : match.Keep(now, *row));
    if (!keep) continue;

    OfficeOrderRow out = OfficeOrderRowOf(now, *row);
    if (const auto it = labels.find(out.delivery_value); it != labels.end()) {
      out.delivery_label = it->second;
    }
    out.intake_approval = IntakeApprovalViewOf(approval);
    out.fulfillment_room = room;
    if (row->status_pending) {
      out.can_progress_without_intake_approval = false;
    } else if (row->status != ord::kStatusNew && row->status != ord::kStatusConfirmed &&
               row->status != ord::kStatusInProcess && !row->status.IsOnHold()) {
      out.can_progress_without_intake_approval = true;
    } else {
      out.can_progress_without_intake_approval = seen.fulfilment_free;
    }
    out.can_progress = out.can_progress_without_intake_approval && !pending;
    if (pickup_ready) answer.pickup_ready.push_back(out.order_number);
    if (stale) answer.stale.push_back(out.order_number);
    if (ready) answer.ready.push_back(out.order_number);
    answer.orders.push_back(std::move(out));
  }
  answer.count = static_cast<std::int64_t>(answer.orders.size());
  // Room for the whole text at once: a first page of thousands of rows is
  // megabytes, which growing would copy again and again.
  const std::size_t listed = answer.ready.size() + answer.stale.size() + answer.pickup_ready.size();
  return EncodedInbox{.body = agentkit::httpresponse::EncodeJSON(
                          answer, kAnswerFrameBytes + kEncodedRowBytes * answer.orders.size() +
                                      kListedNumberBytes * listed),
                      .until = until};
}

// The office reader's optional capabilities, looked up once for a handler
// rather than on every request.
struct OfficeCapabilities {
  ord::SharedOfficeReader* shared = nullptr;
  ord::DeliveryOptionsReader* options = nullptr;

  static OfficeCapabilities Of(ord::OfficeReader* office) {
    return OfficeCapabilities{.shared = dynamic_cast<ord::SharedOfficeReader*>(office),
                              .options = dynamic_cast<ord::DeliveryOptionsReader*>(office)};
  }
};

void WriteOfficeInbox(httpx::ResponseWriter& w, const httpx::Request& r, const OrdersDeps& deps,
                      const OfficeCapabilities& office, OfficeInboxMemo* memo, KeptForms& forms,
                      const tenant::ID& tenant, clock::Instant now, std::int64_t max_age_days,
                      const ord::OfficeFilter& filter) {
  const ctx::Context& c = r.context;
  // The open rows, shared as the reader holds them where it can (a large
  // pharmacy's inbox is thousands of rows: a copy each request costs more
  // than the answer's own work), else as it answers them.
  OfficeInboxMemo::Inputs inputs;
  inputs.tenant = tenant;
  std::vector<ord::OfficeRow> copied;
  std::vector<const ord::OfficeRow*> open;
  if (ord::SharedOfficeReader* reader = office.shared) {
    errs::Result<std::shared_ptr<const std::vector<ord::OfficeRow>>> rows =
        reader->SharedOfficeOrders(c, tenant);
    if (!rows) return response::Error(w, OrderFault(rows.error()));
    inputs.rows = *std::move(rows);
  } else {
    errs::Result<std::vector<ord::OfficeRow>> rows =
        deps.office->OfficeOrders(c, tenant, now, ord::OfficeFilter{});
    if (!rows) return response::Error(w, OrderFault(rows.error()));
    copied = *std::move(rows);
  }
  // Listed only when needed: a kept answer is found without a look at the
  // rows.
  bool listed = false;
  const auto open_rows = [&]() -> const std::vector<const ord::OfficeRow*>& {
    if (listed) return open;
    listed = true;
    if (inputs.rows != nullptr) {
      open.reserve(inputs.rows->size());
      for (const ord::OfficeRow& row : *inputs.rows) {
        if (ord::IsOpenOfficeStatus(row.status)) open.push_back(&row);
      }
    } else {
      open.reserve(copied.size());
      for (const ord::OfficeRow& row : copied) open.push_back(&row);
    }
    return open;
  };
  // The policy, the options and the rooms as their readers share them: a
  // kept answer is told by their identity, without a copy or a comparison
  // of their contents.
  errs::Result<std::shared_ptr<const wf::Policy>> policy =
      wf::ReadSharedWorkflow(c, tenant, deps.workflow.get());
  if (!policy) return response::Error(w, OrderFault(policy.error()));
  inputs.policy = *std::move(policy);
  errs::Result<std::shared_ptr<const std::vector<ord::DeliveryOption>>> options =
      OfficeDeliveryOptions(c, tenant, office.options, open_rows);
  if (!options) return response::Error(w, OrderFault(options.error()));
  inputs.options = *std::move(options);
  errs::Result<std::vector<std::shared_ptr<const st::RoomConfig>>> rooms =
      InboxRooms(c, tenant, deps.room_config.get());
  if (!rooms) return response::Error(w, StationFault(rooms.error()));
  inputs.rooms = *std::move(rooms);
  inputs.query = r.url.raw_query;

  // The rows as the workflow sees them: kept for the shared rows and the
  // policy, so a kept answer's request does no work for each row.
  const std::vector<ord::OfficeRow>& rows = inputs.rows != nullptr ? *inputs.rows : copied;
  std::shared_ptr<const OfficeInboxView> view;
  const auto see = [&]() -> errs::Result<void> {
    if (view != nullptr) return {};
    if (memo != nullptr && inputs.rows != nullptr) {
      KV_ASSIGN_OR_RETURN(
          view, memo->View(c, inputs.rows, inputs.policy, [&](const OfficeInboxView* earlier) {
            return ord::MakeOfficeInboxView(inputs.rows, rows, true, inputs.policy, earlier);
          }));
    } else {
      view = std::make_shared<const OfficeInboxView>(ord::MakeOfficeInboxView(
          inputs.rows, rows, inputs.rows != nullptr, inputs.policy, nullptr));
    }
    return {};
  };
  // Without intake approvals nothing else goes into the answer: a kept
  // one is found before a row is looked at. Without them every row has the
  // empty one.
  if (deps.intake) {
    if (errs::Result<void> seen = see(); !seen) {
      return response::Error(w, OrderFault(seen.error()));
    }
    const auto read_all = [&]() -> errs::Result<std::vector<ord::IntakeApproval>> {
      std::vector<ord::IntakeApproval> out;
      out.reserve(view->visible.size());
      for (const std::size_t i : view->visible) {
        KV_ASSIGN_OR_RETURN(ord::IntakeApproval read, deps.intake->Approval(c, tenant, rows[i]));
        out.push_back(std::move(read));
      }
      return out;
    };
    // Thousands of rows each ask for their approval: asked again only after
    // the rows, the policy or any approval changed.
    errs::Result<std::shared_ptr<const std::vector<ord::IntakeApproval>>> approvals =
        errs::Fail(errs::New("unread"));
    if (memo != nullptr && inputs.rows != nullptr) {
      errs::Result<std::shared_ptr<const void>> state = deps.intake->ApprovalsState(c, tenant);
      if (!state) return response::Error(w, OrderFault(state.error()));
      approvals = memo->Approvals(c, view, *state, read_all);
    } else if (errs::Result<std::vector<ord::IntakeApproval>> read = read_all(); read) {
      approvals = std::make_shared<const std::vector<ord::IntakeApproval>>(*std::move(read));
    } else {
      approvals = errs::Fail(read.error());
    }
    if (!approvals) return response::Error(w, OrderFault(approvals.error()));
    inputs.approvals = *std::move(approvals);
  }
  static const std::vector<ord::IntakeApproval> kNoApprovals;
  errs::Error encoding;
  const auto make = [&](clock::Instant at) -> errs::Result<OfficeInboxMemo::Made> {
    KV_TRY(see());
    const OfficeInboxView& seen = *view;
    // A search compares texts folded once for the rows, not once a request.
    std::shared_ptr<const std::vector<ord::FoldedOfficeRow>> folds;
    if (memo != nullptr && inputs.rows != nullptr && !textfold::TrimSpace(filter.query).empty()) {
      KV_ASSIGN_OR_RETURN(folds, memo->Folds(c, inputs.rows));
    }
    EncodedInbox encoded = EncodeOfficeInbox(
        r, deps, at, max_age_days, filter, *inputs.options, inputs.rooms, rows, seen,
        inputs.approvals != nullptr ? *inputs.approvals : kNoApprovals, folds.get());
    if (!encoded.body) {
      encoding = encoded.body.error();
      return errs::Fail(encoding);
    }
    return OfficeInboxMemo::Made{
        .body = std::make_shared<const std::string>(*std::move(encoded.body)),
        .until = encoded.until};
  };
  if (memo == nullptr) {
    errs::Result<OfficeInboxMemo::Made> made = make(now);
    if (!made) return response::detail::WriteEncoded(w, 200, errs::Fail(made.error()));
    return response::EncodedJSON(w, 200, *made->body);
  }
  const clock::NowFunc clock_now = [&deps] { return deps.Now(); };
  errs::Result<std::shared_ptr<const std::string>> body =
      memo->FindOrMake(c, inputs, clock_now, make);
  if (!body) {
    if (encoding) return response::detail::WriteEncoded(w, 200, errs::Fail(encoding));
    return response::Error(w, OrderFault(body.error()));
  }
  WriteKeptJSON(w, r, forms, *std::move(body));
}

httpx::Handler HandleOfficeInbox(OrdersDeps deps, bool refresh) {
  // A forced rebuild makes a new document: its answers are not kept.
  std::shared_ptr<OfficeInboxMemo> memo = refresh ? nullptr : std::make_shared<OfficeInboxMemo>();
  const OfficeCapabilities office = OfficeCapabilities::Of(deps.office);
  auto forms = std::make_shared<KeptForms>();
  return [deps = std::move(deps), refresh, memo, office, forms](httpx::ResponseWriter& w,
                                                                httpx::Request& r) {
    const std::optional<tenant::ID> tenant = OrderTenant(w, r);
    if (!tenant) return;
    if (!deps.office || (refresh && !deps.office_refresh)) {
      return response::Error(w, apperr::New("internal.unavailable"));
    }
    // Parsed once: a look at each parameter would parse the whole query
    // again.
    const httpx::Values query = r.Query();
    const std::optional<std::int64_t> max_age =
        OrderQueryInt(w, query, "maxAgeDays", kDefaultMaxAgeDays);
    if (!max_age) return;
    const std::optional<ord::OfficeFilter> filter = OfficeFilterOf(w, query);
    if (!filter) return;
    // Validated before the rebuild: a refused query never costs one.
    if (refresh) {
      if (errs::Result<void> rebuilt = deps.office_refresh->InvalidateOffice(r.context, *tenant);
          !rebuilt) {
        return response::Error(w, OrderFault(rebuilt.error()));
      }
    }
    WriteOfficeInbox(w, r, deps, office, memo.get(), *forms, *tenant, deps.Now(), *max_age,
                     *filter);
  };
}

}  // namespace

void RegisterOrderOffice(APIMux& mux, const OrdersDeps& deps) {
  mux.Handle("GET /api/v1/orders", HandleOfficeInbox(deps, false));
  mux.Handle("POST /api/v1/orders/refresh", HandleOfficeInbox(deps, true));
}

}  // namespace kalvento::httpapi
