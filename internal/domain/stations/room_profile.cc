/*
 * Holds the profile table and answers questions about a room from it. Table builds seven rows
 * indexed by the numeric value of Room, ProfileOf picks the row, and the functions after it read
 * that row instead of testing for particular rooms. Empty lists carry meaning: without inbox
 * statuses a room handles no orders, and without targets an action may set any status the room
 * offers. The lists these functions return are copies, so changing one leaves the table as it is.
 */
#include "internal/domain/stations/room_profile.h"

#include <algorithm>
#include <array>

namespace kalvento::domain::stations {
namespace {

using orders::Status;

// Each code is narrowed to eight bits, so codes must stay within 0 to 255.
std::vector<Status> Codes(std::initializer_list<int> codes) {
  std::vector<Status> out;
  for (int c : codes) out.push_back(Status(static_cast<std::uint8_t>(c)));
  return out;
}

const std::array<RoomProfile, 7>& Table() {
  using D = Document;
  // C++ makes concurrent first callers wait until the lambda has finished. A row not filled in
  // below keeps its empty lists.
  static const std::array<RoomProfile, 7> table = [] {
    std::array<RoomProfile, 7> t{};
    const std::vector<D> all_but_dhl = {D::kLabel, D::kProtocol, D::kPrescription, D::kInvoice,
                                        D::kOrderConfirmation};
    const std::vector<D> all = {D::kLabel,   D::kProtocol,          D::kPrescription,
                                D::kInvoice, D::kOrderConfirmation, D::kDhl};
    auto& office = t[static_cast<int>(Room::kOffice)];
    // Status 7 is left out of the inbox although the office may offer it, so orders in 7 are not
    // asked for.
    office.inbox = Codes({1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12});
    office.offered_docs = all_but_dhl;
    office.default_docs = {D::kLabel, D::kProtocol, D::kPrescription, D::kInvoice};
    office.offered_statuses = Codes({3, 4, 5, 6, 7});
    office.default_statuses = Codes({3});
    // Empty braces mean neither mail nor copy; prescription-accept is the one step in the table
    // that turns both on.
    office.mail_steps = {{"status", {}},
                         {"cancel", {}},
                         {"prescription-accept", {.send_mail = true, .send_bcc = true}},
                         {"prescription-reject", {}}};

    auto& quick = t[static_cast<int>(Room::kQuickPrint)];
    quick.offered_docs = all;
    quick.default_docs = {D::kLabel, D::kProtocol, D::kDhl};
    quick.offered_statuses = Codes({3, 4, 5, 6, 7});
    quick.default_statuses = Codes({3, 4, 5});
    // No default status and no targets: the caller may pick any of the offered 3 to 7.
    quick.completion = {{"status", Status(), {}}};
    quick.mail_steps = {{"status", {}}};

    auto& batch = t[static_cast<int>(Room::kBatchPrint)];
    // Copies the finished quick print row, so this must come after its last assignment. A change
    // to that row carries over here, except for default_docs.
    batch = quick;
    batch.default_docs = {D::kLabel, D::kProtocol};

    auto& filling = t[static_cast<int>(Room::kFilling)];
    filling.inbox = Codes({2});
    filling.target = orders::kStatusManufactured;
    filling.offered_docs = {D::kLabel, D::kProtocol, D::kPrescription};
    filling.default_docs = {D::kLabel, D::kProtocol};
    filling.offered_statuses = Codes({3, 4, 5, 6, 7});
    filling.default_statuses = Codes({4});
    filling.completion = {{"finish", orders::kStatusManufactured, {}}};
    filling.mail_steps = {{"finish", {}}};

    auto& shipping = t[static_cast<int>(Room::kShipping)];
    shipping.inbox = Codes({4});
    shipping.target = orders::kStatusPickupReady;
    shipping.offered_docs = {D::kPrescription, D::kInvoice, D::kOrderConfirmation, D::kDhl};
    shipping.default_docs = {D::kPrescription, D::kInvoice, D::kDhl};
    shipping.offered_statuses = Codes({5, 6, 7});
    shipping.default_statuses = Codes({6, 7});
    // The targets narrow the offered 5, 6 and 7: dispatch may set only 6, complete only 7.
    shipping.completion = {{"dispatch", orders::kStatusDelivered, Codes({6})},
                           {"complete", orders::kStatusComplete, Codes({7})}};
    shipping.mail_steps = {{"dispatch", {}}, {"complete", {}}};
    shipping.ignored_steps = {"finish"};

    auto& pickup = t[static_cast<int>(Room::kPickup)];
    pickup.inbox = Codes({4, 5});
    pickup.target = orders::kStatusPickupReady;
    pickup.offered_docs = {D::kInvoice, D::kOrderConfirmation};
    pickup.default_docs = {D::kInvoice};
    pickup.offered_statuses = Codes({5, 6, 7});
    pickup.default_statuses = Codes({5, 7});
    pickup.completion = {{"prepare", orders::kStatusPickupReady, {}},
                         {"handover", orders::kStatusComplete, {}}};
    pickup.mail_steps = {{"prepare", {}}, {"handover", {}}};
    return t;
  }();
  return table;
}

template <class T>
bool Has(const std::vector<T>& list, const T& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

const RoomProfile& ProfileOf(Room room) {
  const auto index = static_cast<std::size_t>(room);
  // An index beyond the table falls back to row 0, so a Room value added without enlarging the
  // array would get that row's answers.
  return Table()[index < Table().size() ? index : 0];
}

std::vector<orders::Status> InboxStatuses(Room room) { return ProfileOf(room).inbox; }

std::optional<orders::Status> TargetStatus(Room room) {
  const orders::Status target = ProfileOf(room).target;
  // kStatusNone marks a row without a target, as for the office and both print rooms.
  if (target == orders::kStatusNone) return std::nullopt;
  return target;
}

// WorkflowRoomOrders relies on this check, so giving a row an inbox also opens that path for the
// room.
bool HandlesOrders(Room room) { return !ProfileOf(room).inbox.empty(); }

bool OffersDocument(Room room, Document doc) { return Has(ProfileOf(room).offered_docs, doc); }

bool OffersStatus(Room room, orders::Status status) {
  return Has(ProfileOf(room).offered_statuses, status);
}

std::vector<std::string> CompletionActions(Room room) {
  std::vector<std::string> out;
  for (const CompletionDefault& c : ProfileOf(room).completion) out.push_back(c.action);
  return out;
}

std::optional<std::vector<orders::Status>> CompletionTargets(Room room, std::string_view action) {
  const RoomProfile& profile = ProfileOf(room);
  for (const CompletionDefault& c : profile.completion) {
    if (c.action != action) continue;
    std::vector<orders::Status> out;
    // Walking AllStatuses sets the result's order, whatever order the row uses. For shipping's
    // "dispatch", 5 and 7 are offered but fail the target test, leaving 6; pickup's "prepare" has
    // no targets and yields 5, 6 and 7.
    for (orders::Status s : orders::AllStatuses()) {
      if (Has(profile.offered_statuses, s) && (c.targets.empty() || Has(c.targets, s))) {
        out.push_back(s);
      }
    }
    return out;
  }
  // Keeps an unknown action apart from a known one with no permitted status, which gives an empty
  // list.
  return std::nullopt;
}

std::vector<std::string> MailSteps(Room room) {
  std::vector<std::string> out;
  for (const MailStep& m : ProfileOf(room).mail_steps) out.push_back(m.step);
  return out;
}

// The match is exact, including case; a room with no ignored words answers false.
bool IgnoredStep(Room room, std::string_view word) {
  for (const std::string& w : ProfileOf(room).ignored_steps) {
    if (w == word) return true;
  }
  return false;
}

}  // namespace kalvento::domain::stations
