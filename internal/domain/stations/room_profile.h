#pragma once

// The fixed room profile table: for every room the order statuses its inbox
// shows, the status its work produces, the documents and status changes it
// may offer and offers by default, its completion actions and its mail
// steps. Built once on first use and read-only afterwards; a room without a
// row (no room, unknown values) answers as an empty profile.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/status.h"
#include "internal/domain/stations/vocabulary.h"

namespace kalvento::domain::stations {

// Whether a step sends the customer a mail, and a blind copy of it.
struct MailDefault {
  bool send_mail = false;
  bool send_bcc = false;
  friend bool operator==(const MailDefault&, const MailDefault&) = default;
};

struct CompletionDefault {
  std::string action{};
  // The status the action sets by default; 0 for none.
  orders::Status status{};
  // The statuses the action may set; empty means any offered status.
  std::vector<orders::Status> targets{};
};

struct MailStep {
  std::string step{};
  MailDefault defaults{};
};

struct RoomProfile {
  std::vector<orders::Status> inbox{};
  orders::Status target{};
  std::vector<Document> offered_docs{};
  std::vector<Document> default_docs{};
  std::vector<orders::Status> offered_statuses{};
  std::vector<orders::Status> default_statuses{};
  std::vector<CompletionDefault> completion{};
  std::vector<MailStep> mail_steps{};
  // Step words submitted for this room that are dropped without a fault.
  std::vector<std::string> ignored_steps{};
};

const RoomProfile& ProfileOf(Room room);

// A fresh copy of the room's inbox statuses.
std::vector<orders::Status> InboxStatuses(Room room);
// The status the room's work produces; nothing when it has none.
std::optional<orders::Status> TargetStatus(Room room);
// The room has an inbox: office, filling, shipping and pickup.
bool HandlesOrders(Room room);
bool OffersDocument(Room room, Document doc);
bool OffersStatus(Room room, orders::Status status);
// The room's completion actions in profile order (none for the office).
std::vector<std::string> CompletionActions(Room room);
// The statuses 1 to 12 in ascending order that the room offers and the
// action allows; nothing when the room has no such action.
std::optional<std::vector<orders::Status>> CompletionTargets(Room room, std::string_view action);
// The room's mail step words in profile order.
std::vector<std::string> MailSteps(Room room);
// Whether a submitted completion or mail word of the room is dropped
// without a fault ("finish" in the shipping room).
bool IgnoredStep(Room room, std::string_view word);

}  // namespace kalvento::domain::stations
