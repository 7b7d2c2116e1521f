#include "internal/domain/workflowpreset/preset.h"

#include <algorithm>
#include <array>
#include <span>

#include "internal/domain/stations/room_profile.h"
#include "internal/domain/workflow/vocabulary.h"
#include "internal/platform/jsonx/writer.h"

namespace kalvento::domain::workflowpreset {
namespace {

using orders::Status;
using stations::Document;

// The document kinds in the order they are compared and drafted.
constexpr std::array<Document, 6> kKinds = {
    Document::kLabel,   Document::kProtocol,          Document::kPrescription,
    Document::kInvoice, Document::kOrderConfirmation, Document::kDhl,
};

template <class T>
bool Has(std::span<const T> list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Same count, and every preset entry occurs among the others.
template <class T>
bool SameSet(const std::vector<T>& preset, const std::vector<T>& other) {
  if (preset.size() != other.size()) return false;
  return std::all_of(preset.begin(), preset.end(),
                     [&](const T& v) { return Has(std::span<const T>(other), v); });
}

bool SameSelection(const workflow::Selection& preset, const workflow::Selection& policy) {
  return SameSet(preset.statuses, policy.statuses) && SameSet(preset.deliveries, policy.deliveries);
}

Status StatusOf(const std::map<std::string, Status>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? orders::kStatusNone : it->second;
}

bool RoomMatches(stations::Room room, const Room& preset, const stations::RoomConfig& effective) {
  for (Document kind : kKinds) {
    auto it = effective.documents.find(kind);
    const bool on = it != effective.documents.end() && it->second;
    if (on != Has(std::span<const Document>(preset.documents), kind)) return false;
  }
  if (!SameSet(preset.statuses, effective.statuses)) return false;
  for (const std::string& action : stations::CompletionActions(room)) {
    if (StatusOf(preset.completion, action) != StatusOf(effective.completion_statuses, action)) {
      return false;
    }
  }
  for (const auto& [step, send] : preset.mail) {
    auto it = effective.mail_defaults.find(step);
    if ((it != effective.mail_defaults.end() && it->second.send_mail) != send) return false;
  }
  return true;
}

void WriteList(jsonx::Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const std::string& word : list) w.String(word);
  w.EndArray();
}

void WriteSelection(jsonx::Writer& w, std::string_view name, const workflow::Selection& s) {
  w.Key(name).BeginObject();
  w.Key("statuses");
  WriteList(w, s.statuses);
  w.Key("deliveries");
  WriteList(w, s.deliveries);
  w.EndObject();
}

workflow::Payments StandardPayments() {
  return {.pickup = "any", .machine = "any", .shipping = "settled", .unknown = "settled"};
}

std::map<stations::Room, Room> ShippingRooms() {
  using stations::Room;
  const std::vector<Status> printing = {orders::kStatusInProcess, orders::kStatusManufactured,
                                        orders::kStatusPickupReady};
  return {
      {Room::kOffice,
       {.documents = {Document::kLabel, Document::kProtocol, Document::kPrescription,
                      Document::kInvoice},
        .statuses = {orders::kStatusInProcess}}},
      {Room::kQuickPrint,
       {.documents = {Document::kLabel, Document::kProtocol, Document::kDhl},
        .statuses = printing,
        .completion = {{"status", orders::kStatusNone}}}},
      {Room::kBatchPrint,
       {.documents = {Document::kLabel, Document::kProtocol},
        .statuses = printing,
        .completion = {{"status", orders::kStatusNone}}}},
      {Room::kFilling,
       {.documents = {Document::kLabel, Document::kProtocol},
        .statuses = {orders::kStatusManufactured},
        .completion = {{"finish", orders::kStatusManufactured}}}},
      {Room::kShipping,
       {.documents = {Document::kPrescription, Document::kInvoice, Document::kDhl},
        .statuses = {orders::kStatusDelivered, orders::kStatusComplete},
        .completion = {{"dispatch", orders::kStatusDelivered},
                       {"complete", orders::kStatusComplete}},
        .mail = {{"dispatch", true}}}},
      {Room::kPickup,
       {.documents = {Document::kInvoice},
        .statuses = {orders::kStatusPickupReady, orders::kStatusComplete},
        .completion = {{"prepare", orders::kStatusPickupReady},
                       {"handover", orders::kStatusComplete}}}},
  };
}

std::vector<Preset> Built() {
  Preset shipping{
      .key = "shipping",
      .order_inbox = {.statuses = workflow::OrderInboxStatuses(),
                      .deliveries = workflow::DeliveryClasses()},
      .filling = {.statuses = workflow::FillingStatusesByDefault(),
                  .deliveries = workflow::DeliveryClasses(),
                  .payments = StandardPayments()},
      .pickup = {.statuses = {"manufactured", "pickupready"}, .deliveries = {"pickup", "machine"}},
      .shipping = {.statuses = {"manufactured"}, .deliveries = {"shipping", "unknown"}},
      .rooms = ShippingRooms(),
  };

  Preset pickup = shipping;
  pickup.key = "pickup";
  pickup.filling.deliveries = {"pickup", "machine", "unknown"};
  pickup.pickup.deliveries = {"pickup", "machine", "unknown"};
  pickup.shipping = {};
  pickup.rooms[stations::Room::kQuickPrint].documents = {Document::kLabel, Document::kProtocol};
  pickup.rooms[stations::Room::kShipping] = Room{
      .completion = {{"dispatch", orders::kStatusNone}, {"complete", orders::kStatusNone}},
      .mail = {{"dispatch", false}},
  };
  return {std::move(shipping), std::move(pickup)};
}

}  // namespace

bool Preset::Matches(const workflow::Policy& policy,
                     const std::map<stations::Room, stations::RoomConfig>& rooms_in) const {
  if (!SameSelection(order_inbox, policy.order_inbox) || !SameSelection(pickup, policy.pickup) ||
      !SameSelection(shipping, policy.shipping)) {
    return false;
  }
  if (!SameSet(filling.statuses, policy.filling.statuses) ||
      !SameSet(filling.deliveries, policy.filling.deliveries) ||
      filling.payments != policy.filling.payments) {
    return false;
  }
  for (stations::Room room : Rooms()) {
    auto preset = rooms.find(room);
    auto effective = rooms_in.find(room);
    if (!RoomMatches(room, preset == rooms.end() ? Room{} : preset->second,
                     effective == rooms_in.end() ? stations::RoomConfig{} : effective->second)) {
      return false;
    }
  }
  return true;
}

errs::Result<std::string> Preset::WorkflowPatch() const {
  jsonx::Writer w;
  w.BeginObject();
  w.Key("filling").BeginObject();
  w.Key("deliveries");
  WriteList(w, filling.deliveries);
  w.Key("payments").BeginObject();
  w.Key("pickup").String(filling.payments.pickup);
  w.Key("machine").String(filling.payments.machine);
  w.Key("shipping").String(filling.payments.shipping);
  w.Key("unknown").String(filling.payments.unknown);
  w.EndObject();
  w.Key("statuses");
  WriteList(w, filling.statuses);
  w.EndObject();
  WriteSelection(w, "orderInbox", order_inbox);
  WriteSelection(w, "pickup", pickup);
  WriteSelection(w, "shipping", shipping);
  w.EndObject();
  return std::move(w).Finish();
}

stations::SavedRoomConfig Preset::RoomDraft(stations::Room room,
                                            const stations::SavedRoomConfig& current) const {
  auto found = rooms.find(room);
  const Room preset = found == rooms.end() ? Room{} : found->second;
  stations::SavedRoomConfig draft;
  draft.statuses = preset.statuses;
  draft.documents.emplace();
  for (Document kind : kKinds) {
    if (!stations::OffersDocument(room, kind)) continue;
    (*draft.documents)[kind] = Has(std::span<const Document>(preset.documents), kind);
  }
  draft.completion_statuses.emplace();
  for (const std::string& action : stations::CompletionActions(room)) {
    (*draft.completion_statuses)[action] = StatusOf(preset.completion, action);
  }
  if (!preset.mail.empty()) {
    draft.mail_defaults =
        current.mail_defaults.value_or(std::map<std::string, stations::MailDefault>{});
    for (const auto& [step, send] : preset.mail) (*draft.mail_defaults)[step].send_mail = send;
  }
  return draft;
}

const std::vector<Preset>& All() {
  static const std::vector<Preset> presets = Built();
  return presets;
}

const Preset* Find(std::string_view key) {
  for (const Preset& p : All()) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

const std::vector<stations::Room>& Rooms() {
  static const std::vector<stations::Room> rooms = {
      stations::Room::kOffice,  stations::Room::kQuickPrint, stations::Room::kBatchPrint,
      stations::Room::kFilling, stations::Room::kShipping,   stations::Room::kPickup,
  };
  return rooms;
}

}  // namespace kalvento::domain::workflowpreset
