// The room list, room configuration and room order list routes of the
// stations family.

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/orders/status.h"
#include "internal/domain/stations/room_orders.h"
#include "internal/domain/stations/room_profile.h"
#include "internal/httpapi/batch/batch_routes.h"
#include "internal/httpapi/body/decode.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::httpapi::stations {
namespace {

namespace st = domain::stations;
using domain::orders::Status;

// Keeps the order and any duplicates of the input.
std::vector<std::string> StatusNames(const std::vector<Status>& statuses) {
  std::vector<std::string> out;
  for (const Status s : statuses) out.emplace_back(s.String());
  return out;
}

jsonx::Value StringList(const std::vector<std::string>& words) {
  jsonx::Value list = jsonx::Value::MakeArray();
  for (const std::string& w : words) list.array().push_back(jsonx::Value::String(w));
  return list;
}

// What a room can offer, independent of any saved configuration; RoomConfigViewOf shows the
// configured side. Members marked kOmitEmpty vanish when empty, the other lists are written even
// then.
struct RoomView {
  std::string key;
  bool handles_orders = false;
  std::vector<std::string> inbox_statuses;
  std::string target_status;
  std::vector<std::string> documents;
  std::vector<std::string> statuses;
  std::vector<std::string> completion_actions;
  // An object in the actions' order; null (left out) without actions.
  jsonx::Value completion_targets;
  std::vector<std::string> mail_steps;

  static const jsonx::Fields<RoomView>& JsonFields() {
    static const jsonx::Fields<RoomView> fields{
        jsonx::Field<&RoomView::key>("key"),
        jsonx::Field<&RoomView::handles_orders>("handlesOrders"),
        jsonx::Field<&RoomView::inbox_statuses>("inboxStatuses"),
        jsonx::Field<&RoomView::target_status>("targetStatus", jsonx::kOmitEmpty),
        jsonx::Field<&RoomView::documents>("documents"),
        jsonx::Field<&RoomView::statuses>("statuses"),
        jsonx::Field<&RoomView::completion_actions>("completionActions", jsonx::kOmitEmpty),
        jsonx::Field<&RoomView::completion_targets>("completionTargets", jsonx::kOmitEmpty),
        jsonx::Field<&RoomView::mail_steps>("mailSteps", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// The documents and order statuses here are the full sets; those inside each room are subsets in
// the same order, because RoomViewOf filters the same two sources.
struct RoomListView {
  std::vector<RoomView> rooms;
  std::vector<std::string> documents;
  std::vector<std::string> order_statuses;

  static const jsonx::Fields<RoomListView>& JsonFields() {
    static const jsonx::Fields<RoomListView> fields{
        jsonx::Field<&RoomListView::rooms>("rooms"),
        jsonx::Field<&RoomListView::documents>("documents"),
        jsonx::Field<&RoomListView::order_statuses>("orderStatuses"),
    };
    return fields;
  }
};

// The order here is the order of the answer, and a room left out here does not appear in the room
// list.
constexpr st::Room kRooms[] = {st::Room::kOffice,  st::Room::kQuickPrint, st::Room::kBatchPrint,
                               st::Room::kFilling, st::Room::kShipping,   st::Room::kPickup};

RoomView RoomViewOf(st::Room room) {
  RoomView v;
  v.key = std::string(st::String(room));
  v.handles_orders = st::HandlesOrders(room);
  v.inbox_statuses = StatusNames(st::InboxStatuses(room));
  // A room without a target status keeps the empty string, which drops targetStatus from the
  // answer.
  if (const std::optional<Status> target = st::TargetStatus(room)) {
    v.target_status = std::string(target->String());
  }
  // Walking the full list and filtering it, rather than asking the room for its own list, gives
  // all rooms the same document order.
  for (const st::Document doc : st::Documents()) {
    if (st::OffersDocument(room, doc)) v.documents.emplace_back(st::String(doc));
  }
  for (const Status s : domain::orders::AllStatuses()) {
    if (st::OffersStatus(room, s)) v.statuses.emplace_back(s.String());
  }
  v.completion_actions = st::CompletionActions(room);
  if (!v.completion_actions.empty()) {
    v.completion_targets = jsonx::Value::MakeObject();
    for (const std::string& action : v.completion_actions) {
      // The dereference relies on CompletionTargets having a result for each action that
      // CompletionActions names for this room.
      v.completion_targets.Add(action,
                               StringList(StatusNames(*st::CompletionTargets(room, action))));
    }
  }
  v.mail_steps = st::MailSteps(room);
  return v;
}

const RoomListView& RoomList() {
  // Built on the first call and then shared by all requests; the initialisation of a local static
  // is thread-safe. The object is never deleted, so the reference stays valid even while the
  // process shuts down. Nothing that depends on a tenant or a request may go in here.
  static const RoomListView* list = [] {
    auto* l = new RoomListView;
    for (const st::Room room : kRooms) l->rooms.push_back(RoomViewOf(room));
    for (const st::Document doc : st::Documents()) l->documents.emplace_back(st::String(doc));
    for (const Status s : domain::orders::AllStatuses()) l->order_statuses.emplace_back(s.String());
    return l;
  }();
  return *list;
}

}  // namespace

// The configuration view, members in the room's own orders.
jsonx::Value RoomConfigViewOf(st::Room room, const st::RoomConfig& config) {
  jsonx::Value v = jsonx::Value::MakeObject();
  // For the other rooms the member is absent, not false.
  if (room == st::Room::kQuickPrint || room == st::Room::kBatchPrint) {
    v.Add("requireIntakeApproval", jsonx::Value::Bool(config.require_intake_approval));
  }
  v.Add("room", jsonx::Value::String(std::string(st::String(room))));
  jsonx::Value docs = jsonx::Value::MakeObject();
  for (const st::Document doc : st::Documents()) {
    // A document that the configuration does not mention is still listed, as false, so the client
    // gets the complete set.
    const auto it = config.documents.find(doc);
    docs.Add(std::string(st::String(doc)),
             jsonx::Value::Bool(it != config.documents.end() && it->second));
  }
  v.Add("documents", std::move(docs));
  v.Add("statuses", StringList(StatusNames(config.statuses)));
  jsonx::Value completion = jsonx::Value::MakeObject();
  // The room's own actions come first, then configured ones the room does not list, so no saved
  // entry is lost from the view. With room actions a and b and saved entries for b and c, the
  // result is a, b, c.
  std::vector<std::string> actions = st::CompletionActions(room);
  for (const auto& [action, status] : config.completion_statuses) {
    if (std::find(actions.begin(), actions.end(), action) == actions.end()) {
      actions.push_back(action);
    }
  }
  for (const std::string& action : actions) {
    const auto it = config.completion_statuses.find(action);
    // An action without a saved entry shows the text of a default Status.
    const Status status = it == config.completion_statuses.end() ? Status{} : it->second;
    completion.Add(action, jsonx::Value::String(std::string(status.String())));
  }
  v.Add("completionStatuses", std::move(completion));
  jsonx::Value mail = jsonx::Value::MakeObject();
  // Merged like the completion actions above: the room's steps first, then configured steps it
  // does not list.
  std::vector<std::string> steps = st::MailSteps(room);
  for (const auto& [step, flags] : config.mail_defaults) {
    if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
  }
  for (const std::string& step : steps) {
    const auto it = config.mail_defaults.find(step);
    // A step without saved flags is shown with those of a default MailDefault, so each step has
    // both members.
    const st::MailDefault flags = it == config.mail_defaults.end() ? st::MailDefault{} : it->second;
    jsonx::Value entry = jsonx::Value::MakeObject();
    entry.Add("sendMail", jsonx::Value::Bool(flags.send_mail));
    entry.Add("sendBcc", jsonx::Value::Bool(flags.send_bcc));
    mail.Add(step, std::move(entry));
  }
  v.Add("mailDefaults", std::move(mail));
  return v;
}

namespace {

// The body of a configuration edit. The Raw members keep their JSON text until RoomConfigDraftOf
// parses them, so a wrong type in them is refused there and not by the decoder. An absent member
// stays empty and sets nothing in the draft.
struct RoomConfigBody {
  jsonx::Raw require_intake_approval;
  std::optional<std::map<std::string, bool>> documents;
  std::optional<std::vector<std::string>> statuses;
  jsonx::Raw completion_statuses;
  jsonx::Raw mail_defaults;

  static const jsonx::Fields<RoomConfigBody>& JsonFields() {
    static const jsonx::Fields<RoomConfigBody> fields{
        jsonx::Field<&RoomConfigBody::require_intake_approval>("requireIntakeApproval"),
        jsonx::Field<&RoomConfigBody::documents>("documents"),
        jsonx::Field<&RoomConfigBody::statuses>("statuses"),
        jsonx::Field<&RoomConfigBody::completion_statuses>("completionStatuses"),
        jsonx::Field<&RoomConfigBody::mail_defaults>("mailDefaults"),
    };
    return fields;
  }
};

// All refusals share one code. The parameter is named only when the caller passes it, and a cause
// is wrapped only when there is one, since a default errs::Error tests false.
errs::Error InvalidBody(std::optional<std::string_view> parameter = std::nullopt,
                        errs::Error cause = {}) {
  apperr::Error fault = apperr::Invalid("request.invalid_parameter");
  if (parameter) fault = fault.WithParams(apperr::ParameterParam(*parameter));
  return cause ? errs::Error(fault.Wrap(std::move(cause))) : errs::Error(fault);
}

// The mail defaults of the body into the draft; a refusal is returned.
errs::Result<void> MailDefaultsDraftOf(const jsonx::Raw& raw, st::SavedRoomConfig& draft) {
  // An absent member is no fault and leaves the draft's mail defaults as they were.
  if (raw.empty()) return {};
  errs::Result<jsonx::Value> parsed = jsonx::Parse(raw.text);
  if (!parsed || !parsed->is_object()) return errs::Fail(InvalidBody("mailDefaults"));
  // Filled aside and moved into the draft only at the end, so a refusal halfway leaves no partial
  // defaults behind.
  std::map<std::string, st::MailDefault> out;
  for (const jsonx::Value::Member& m : parsed->object()) {
    if (!m.value.is_object()) return errs::Fail(InvalidBody("mailDefaults"));
    st::MailDefault flags;
    for (const auto& [name, target] :
         {std::pair{"sendMail", &flags.send_mail}, std::pair{"sendBcc", &flags.send_bcc}}) {
      const jsonx::Value* flag = m.value.Find(name);
      // A missing or null flag keeps its MailDefault value. For {"sendMail": true} only send_mail
      // is assigned; a string such as "true" is refused.
      if (flag == nullptr || flag->is_null()) continue;
      if (!flag->is_bool()) return errs::Fail(InvalidBody("mailDefaults"));
      *target = flag->bool_value();
    }
    out[m.name] = flags;
  }
  draft.mail_defaults = std::move(out);
  return {};
}

// The draft of the body's five members, checked in order; the first
// refusal is returned.
errs::Result<st::SavedRoomConfig> RoomConfigDraftOf(const RoomConfigBody& body) {
  // No room is passed in, so the checks here cover types and known names, not whether an action,
  // document or status fits the room.
  st::SavedRoomConfig draft;
  if (!body.require_intake_approval.empty()) {
    errs::Result<jsonx::Value> flag = jsonx::Parse(body.require_intake_approval.text);
    if (!flag || !flag->is_bool()) return errs::Fail(InvalidBody());
    draft.require_intake_approval = flag->bool_value();
  }
  // The order of the checks decides which refusal the client sees: with a bad mail default and an
  // unknown document in one body, the answer names mailDefaults.
  KV_TRY(MailDefaultsDraftOf(body.mail_defaults, draft));
  if (!body.completion_statuses.empty()) {
    errs::Result<jsonx::Value> parsed = jsonx::Parse(body.completion_statuses.text);
    if (!parsed || !parsed->is_object()) return errs::Fail(InvalidBody());
    std::map<std::string, Status> completion;
    for (const jsonx::Value::Member& m : parsed->object()) {
      if (!m.value.is_string()) return errs::Fail(InvalidBody());
      // An empty string is a value of its own: the action gets an entry with a default Status
      // instead of going through ParseStatus, whereas an action left out gets no entry.
      if (m.value.text().empty()) {
        completion[m.name] = Status{};
        continue;
      }
      errs::Result<Status> status = domain::orders::ParseStatus(m.value.text());
      if (!status) return errs::Fail(InvalidBody(std::nullopt, status.error()));
      completion[m.name] = *status;
    }
    draft.completion_statuses = std::move(completion);
  }
  // An empty object assigns an empty map, while an absent member assigns nothing; the two must
  // stay distinct.
  if (body.documents) {
    std::map<st::Document, bool> docs;
    for (const auto& [name, on] : *body.documents) {
      errs::Result<st::Document> doc = st::ParseDocument(name);
      if (!doc) return errs::Fail(InvalidBody("documents", doc.error()));
      docs[*doc] = on;
    }
    draft.documents = std::move(docs);
  }
  // The order and any duplicates of the list go into the draft as sent.
  if (body.statuses) {
    std::vector<Status> statuses;
    for (const std::string& name : *body.statuses) {
      errs::Result<Status> status = domain::orders::ParseStatus(name);
      if (!status) return errs::Fail(InvalidBody("statuses", status.error()));
      statuses.push_back(*status);
    }
    draft.statuses = std::move(statuses);
  }
  return draft;
}

// One order of a room. The optional members separate an unknown value from a real one, which a
// plain 0 could not do.
struct RoomOrderRowView {
  std::string order_number;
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
  std::string payment_status;
  std::string prescription_status;
  std::string channel;
  bool express = false;

  static const jsonx::Fields<RoomOrderRowView>& JsonFields() {
    using T = RoomOrderRowView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::shop_id>("shopId", jsonx::kOmitEmpty),
        jsonx::Field<&T::created_at>("createdAt", jsonx::kOmitEmpty),
        jsonx::Field<&T::name>("name"),
        jsonx::Field<&T::value>("value", jsonx::kOmitEmpty),
        jsonx::Field<&T::delivery>("delivery"),
        jsonx::Field<&T::delivery_value>("deliveryValue", jsonx::kOmitEmpty),
        jsonx::Field<&T::delivery_label>("deliveryLabel", jsonx::kOmitEmpty),
        jsonx::Field<&T::payment_attribute>("paymentAttribute"),
        jsonx::Field<&T::age_days>("ageDays", jsonx::kOmitEmpty),
        jsonx::Field<&T::reservation_status>("reservationStatus"),
        jsonx::Field<&T::payment_status>("paymentStatus"),
        jsonx::Field<&T::prescription_status>("prescriptionStatus"),
        jsonx::Field<&T::channel>("channel"),
        jsonx::Field<&T::express>("express"),
    };
    return fields;
  }
};

// One order in the batch production queue, with the batches that match it in place of the delivery
// and payment details of RoomOrderRowView.
struct RoomQueueRowView {
  std::string order_number;
  std::string shop_id;
  std::optional<response::Instant> created_at;
  std::optional<std::int64_t> age_days;
  std::string channel;
  std::vector<batch::BatchMatchView> matches;

  static const jsonx::Fields<RoomQueueRowView>& JsonFields() {
    using T = RoomQueueRowView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::shop_id>("shopId", jsonx::kOmitEmpty),
        jsonx::Field<&T::created_at>("createdAt", jsonx::kOmitEmpty),
        jsonx::Field<&T::age_days>("ageDays", jsonx::kOmitEmpty),
        jsonx::Field<&T::channel>("channel"),
        jsonx::Field<&T::matches>("matches"),
    };
    return fields;
  }
};

// Both lists are always written. Only the filling room can have queue entries; for the others the
// queue is empty.
struct RoomOrderView {
  std::string room;
  std::vector<RoomOrderRowView> orders;
  std::vector<RoomQueueRowView> queue;

  static const jsonx::Fields<RoomOrderView>& JsonFields() {
    static const jsonx::Fields<RoomOrderView> fields{
        jsonx::Field<&RoomOrderView::room>("room"),
        jsonx::Field<&RoomOrderView::orders>("orders"),
        jsonx::Field<&RoomOrderView::queue>("queue"),
    };
    return fields;
  }
};

// Whole days since created, rounded towards minus infinity; none for an
// unknown creation time.
std::optional<std::int64_t> AgeDays(clock::Instant created, clock::Instant now) {
  // Without this test the zero instant would count as a real date and give a meaningless age.
  if (clock::IsZero(created)) return std::nullopt;
  constexpr std::int64_t kDay = std::chrono::nanoseconds(std::chrono::hours(24)).count();
  const std::int64_t ns = std::chrono::nanoseconds(now - created).count();
  // Integer division truncates towards zero, so negative ages are negated, rounded up and negated
  // again. 36 hours give 1; minus 1 hour gives -((1 h + 24 h - 1 ns) / 24 h) = -1, where plain
  // division would give 0; minus 24 hours gives -1 too.
  return ns >= 0 ? ns / kDay : -((-ns + kDay - 1) / kDay);
}

// Uses the same zero test as AgeDays, so createdAt and ageDays are present or absent together.
std::optional<response::Instant> CreatedAt(clock::Instant created) {
  if (clock::IsZero(created)) return std::nullopt;
  return response::Instant(created);
}

// The caller passes now in, so that all rows of one answer are aged against the same moment.
RoomOrderRowView RoomOrderRowViewOf(clock::Instant now, const st::Order& o) {
  RoomOrderRowView v;
  v.order_number = o.number;
  v.shop_id = o.id;
  v.created_at = CreatedAt(o.created_at);
  v.name = o.display_name;
  // Left unset when the value is unknown, so whatever o.value holds in that case does not reach
  // the client.
  if (o.value_known) v.value = o.value;
  v.delivery = o.delivery;
  v.delivery_value = o.delivery_method;
  v.delivery_label = o.delivery_method;
  v.payment_attribute = o.payment_attribute;
  v.age_days = AgeDays(o.created_at, now);
  v.reservation_status = std::string(o.reservation.String());
  v.payment_status = std::string(st::String(o.payment));
  v.prescription_status = std::string(st::String(o.prescription));
  v.channel = std::string(st::DeliveryChannelWord(o.channel));
  v.express = o.express;
  return v;
}

RoomQueueRowView RoomQueueRowViewOf(clock::Instant now, const st::QueueEntry& e) {
  RoomQueueRowView v;
  v.order_number = e.order_number;
  v.shop_id = e.id;
  v.created_at = CreatedAt(e.created_at);
  v.age_days = AgeDays(e.created_at, now);
  v.channel = std::string(st::DeliveryChannelWord(e.channel));
  for (const st::BatchProductionMatch& m : e.matches) {
    // The initialisation is by position, so these five must follow the member order of
    // BatchMatchView; two swapped members of the same type would still compile.
    v.matches.push_back(batch::BatchMatchView{m.batch_production_number, m.storage_location, m.name,
                                              m.packages, m.remaining});
  }
  return v;
}

RoomOrderView RoomOrderViewOf(st::Room room, const std::vector<st::Order>& orders,
                              const std::vector<st::QueueEntry>& queue, clock::Instant now) {
  // Initialised by position: the room, then the two lists, which start empty and are filled below
  // in the order given.
  RoomOrderView v{std::string(st::String(room)), {}, {}};
  for (const st::Order& o : orders) v.orders.push_back(RoomOrderRowViewOf(now, o));
  for (const st::QueueEntry& e : queue) v.queue.push_back(RoomQueueRowViewOf(now, e));
  return v;
}

// Completes HandleRoomOrders for the filling room: it fetches the plans for the loaded orders and
// splits the orders by them, so that those to fill and those in the queue go out as separate
// lists. Each way out writes one answer, so the caller must return right after the call.
void AnswerFillingRoom(httpx::ResponseWriter& w, httpx::Request& r, const StationsDeps& deps,
                       const tenant::ID& tenant, const std::vector<st::Order>& orders,
                       clock::Instant now) {
  // Without a source of plans no split is possible, so the room is reported unavailable instead of
  // showing an unsplit list.
  if (!deps.plans) {
    chain::StationUnavailable(w);
    return;
  }
  auto plans = deps.plans->Plans(r.context, tenant, orders);
  if (!plans) {
    response::Error(w, StationFault(plans.error()));
    return;
  }
  const st::FillingSplit split = st::SplitRoomByBatchProduction(orders, *plans);
  response::JSON(w, 200, RoomOrderViewOf(st::Room::kFilling, split.to_fill, split.queue, now));
}

}  // namespace

// Turns JSON text into a draft without an HTTP request. It ends in the same RoomConfigDraftOf as
// HandleRoomConfigSave, so a new rule placed there holds for both.
errs::Result<st::SavedRoomConfig> RoomConfigDraft(std::string_view json) {
  RoomConfigBody body;
  // The local variable does not hide the namespace body, because a name before :: is looked up
  // only among namespaces, types and templates.
  KV_TRY(body::detail::FinishDecode(json,
                                    jsonx::DecodeFirst(json, body, body::detail::StrictOptions())));
  return RoomConfigDraftOf(body);
}

namespace {

// A room configuration edit that names the revision it was based on beside
// the body's members.
struct RevisedRoomConfigBody {
  std::string revision;
  RoomConfigBody body;
  static const jsonx::Fields<RevisedRoomConfigBody>& JsonFields() {
    // Embed puts the five members on the same level as revision, as in {"revision": "r1",
    // "statuses": []}, not in an object of their own.
    static const jsonx::Fields<RevisedRoomConfigBody> fields{
        jsonx::Field<&RevisedRoomConfigBody::revision>("revision"),
        jsonx::Embed<&RevisedRoomConfigBody::body>(),
    };
    return fields;
  }
};

}  // namespace

errs::Result<RevisedRoomConfig> RevisedRoomConfigDraft(std::string_view json) {
  RevisedRoomConfigBody edit;
  KV_TRY(body::detail::FinishDecode(json,
                                    jsonx::DecodeFirst(json, edit, body::detail::StrictOptions())));
  // A missing and an empty revision look alike here and are both refused, before the other members
  // are checked. The revision is not compared with anything; it is handed back for the caller to
  // use.
  if (edit.revision.empty()) return errs::Fail(InvalidBody());
  KV_ASSIGN_OR_RETURN(st::SavedRoomConfig draft, RoomConfigDraftOf(edit.body));
  return RevisedRoomConfig{std::move(edit.revision), std::move(draft)};
}

// Does no access check of its own, so a caller must have settled that first, as HandleRoomList
// does.
void WriteRoomList(httpx::ResponseWriter& w) { response::JSON(w, 200, RoomList()); }

httpx::Handler HandleRoomList() {
  return [](httpx::ResponseWriter& w, httpx::Request& r) {
    // Only the presence of a tenant matters, since the list is the same for all tenants.
    if (!chain::StationTenant(w, r)) return;
    WriteRoomList(w);
  };
}

httpx::Handler HandleRoomConfig(StationsDeps deps) {
  // The handler keeps its own copy of deps, because it runs long after the function that built it
  // has returned.
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<RoomCall> call = StationRoomCall(w, r);
    if (!call) return;
    const std::optional<st::RoomConfig> config = ReadRoomConfig(w, r, deps, *call);
    // Both lookups receive the writer, and an empty result ends the handler without a second
    // answer.
    if (!config) return;
    response::JSON(w, 200, RoomConfigViewOf(call->room, *config));
  };
}

httpx::Handler HandleRoomConfigSave(StationsDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    // The checks run from access to content: administrator, shared management, room, store, and
    // only then the body. A caller without the right to save thus learns nothing about the later
    // ones.
    const std::optional<tenant::ID> tenant = chain::StationAdminTenant(w, r);
    if (!tenant) return;
    // Under shared management this route refuses every save, even from an administrator and before
    // the room is looked at.
    if (deps.shared_managed) {
      response::Error(w, apperr::Forbidden("authz.forbidden"));
      return;
    }
    const std::optional<st::Room> room = StationRoomParam(w, r);
    if (!room) return;
    // Tested before the body is read, so without a store even a malformed body gets the
    // unavailable answer.
    if (!deps.config) {
      chain::StationUnavailable(w);
      return;
    }
    RoomConfigBody body;
    if (!response::DecodeJSON(w, r, body)) return;
    errs::Result<st::SavedRoomConfig> draft = RoomConfigDraftOf(body);
    if (!draft) {
      response::Error(w, draft.error());
      return;
    }
    errs::Result<st::RoomConfig> saved =
        deps.config->Save(r.context, *tenant, *room, std::move(*draft));
    if (!saved) {
      response::Error(w, StationFault(saved.error()));
      return;
    }
    // Answers with what Save returned, not with the draft, so the client gets a full configuration
    // even after sending only some members.
    response::JSON(w, 200, RoomConfigViewOf(*room, *saved));
  };
}

httpx::Handler HandleRoomOrders(StationsDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<RoomCall> call = StationRoomCall(w, r);
    if (!call) return;
    // Must stay ahead of the call below, which dereferences deps.rooms.
    if (!deps.rooms) {
      chain::StationUnavailable(w);
      return;
    }
    errs::Result<std::vector<st::Order>> orders = st::WorkflowRoomOrders(
        r.context, call->tenant, call->room,
        st::RoomOrderSources{
            .rooms = *deps.rooms, .workflow = deps.workflow.get(), .intake = deps.intake});
    if (!orders) {
      response::Error(w, StationFault(orders.error()));
      return;
    }
    // Read once, so that all ages in the answer agree even when a day boundary passes while the
    // rows are built.
    const clock::Instant now = deps.Now();
    // Only this room needs the batch production plans, so a missing or failing source of plans
    // does not affect the order lists of the others.
    if (call->room == st::Room::kFilling) {
      AnswerFillingRoom(w, r, deps, call->tenant, *orders, now);
      return;
    }
    response::JSON(w, 200, RoomOrderViewOf(call->room, *orders, {}, now));
  };
}

}  // namespace kalvento::httpapi::stations
