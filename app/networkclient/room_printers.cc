/*
 * Finds the print settings for the documents a room may print. RoomPrinters fetches the room's
 * policy from the server, has DecodeRoomPrintPolicy check it strictly, and then resolves each
 * listed document against the workstation's own print profile. The server thus decides which
 * documents there are, and the workstation how they are printed.
 */
#include "app/networkclient/room_printers.h"

#include <algorithm>

#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/room_profile.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::app::networkclient {

namespace st = domain::stations;

// Accepts a reply as a whole or not at all: one bad entry gives nullopt, not a shortened policy.
// An empty documents array is valid.
std::optional<RoomPrintPolicy> DecodeRoomPrintPolicy(std::string_view body, st::Room asked) {
  auto parsed = jsonx::Parse(body);
  if (!parsed || !parsed->is_object() || parsed->object().size() != 3) return std::nullopt;
  const jsonx::Value* room = parsed->Find("room");
  const jsonx::Value* documents = parsed->Find("documents");
  const jsonx::Value* paper = parsed->Find("protocolPaper");
  if (room == nullptr || documents == nullptr || paper == nullptr) return std::nullopt;
  // Three distinct names among three members: nothing else is there.
  if (!room->is_string() || !documents->is_array() || !paper->is_string()) return std::nullopt;
  auto parsed_room = st::ParseRoom(room->text());
  // The reply must name the room that was asked for, so a policy for another room is not applied.
  if (!parsed_room || *parsed_room != asked) return std::nullopt;
  RoomPrintPolicy policy{.room = asked};
  for (const jsonx::Value& d : documents->array()) {
    if (!d.is_string()) return std::nullopt;
    auto doc = st::ParseDocument(d.text());
    if (!doc || !st::OffersDocument(asked, *doc)) return std::nullopt;
    // A repeated document rejects the reply, which keeps the list free of duplicates for the map
    // built in RoomPrinters.
    if (std::find(policy.documents.begin(), policy.documents.end(), *doc) !=
        policy.documents.end()) {
      return std::nullopt;
    }
    policy.documents.push_back(*doc);
  }
  // RoomPrinters does not read the paper size, yet an unknown one still makes it fail, because the
  // policy is then rejected.
  auto size = st::ParsePaperSize(paper->text());
  if (!size) return std::nullopt;
  policy.protocol_paper = *size;
  return policy;
}

errs::Result<std::map<st::Document, st::PrintConfig>> NetworkRoomPrinters::RoomPrinters(
    const ctx::Context& c, const tenant::ID& tenant, const st::StationID& station, st::Room room) {
  if (client_ == nullptr || profiles_ == nullptr) return errs::Fail(ServerRequired());
  const std::string path = "/api/v1/rooms/" + std::string(st::String(room)) + "/print-policy";
  errs::Result<Reply> reply = client_->Exchange(c, "GET", path);
  if (!reply) return errs::Fail(apperr::New("internal.unavailable").Wrap(reply.error()));
  if (reply->status == 401) return errs::Fail(apperr::New("auth.required"));
  if (reply->status != 200) return errs::Fail(apperr::New("internal.unavailable"));
  const std::optional<RoomPrintPolicy> policy = DecodeRoomPrintPolicy(reply->body, room);
  // A malformed policy is an error and not an empty map, which would mean that the room prints
  // nothing.
  if (!policy) return errs::Fail(apperr::New("internal.unavailable"));
  std::map<st::Document, st::PrintConfig> out;
  // Returns before the profile is read, so a room without documents does not depend on it.
  if (policy->documents.empty()) return out;
  KV_ASSIGN_OR_RETURN(const st::PrintProfile profile, profiles_->PrintProfile(c, tenant, station));
  for (const st::Document doc : policy->documents) {
    // The documents are distinct, so each one gets an entry; the map orders them by key, not as
    // the policy lists them.
    out.emplace(doc, st::ResolvePrintConfig(profile, doc));
  }
  return out;
}

}  // namespace kalvento::app::networkclient
