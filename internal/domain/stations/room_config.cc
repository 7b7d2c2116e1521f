#include "internal/domain/stations/room_config.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "internal/domain/stations/errors.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::stations {
namespace {

using orders::Status;

bool Contains(const std::vector<Status>& list, Status s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool PrintingRoom(Room room) { return room == Room::kQuickPrint || room == Room::kBatchPrint; }

// The statuses of a configuration: the stored list when present (even
// empty), else the profile's defaults, without those the room does not
// offer.
std::vector<Status> EffectiveStatuses(Room room, const SavedRoomConfig& saved) {
  const RoomProfile& profile = ProfileOf(room);
  const std::vector<Status>& source = saved.statuses ? *saved.statuses : profile.default_statuses;
  std::vector<Status> out;
  for (Status s : source) {
    if (Contains(profile.offered_statuses, s)) out.push_back(s);
  }
  return out;
}

const CompletionDefault* FindAction(Room room, std::string_view action) {
  for (const CompletionDefault& c : ProfileOf(room).completion) {
    if (c.action == action) return &c;
  }
  return nullptr;
}

bool HasMailStep(Room room, std::string_view step) {
  for (const MailStep& m : ProfileOf(room).mail_steps) {
    if (m.step == step) return true;
  }
  return false;
}

// Whether status is 0 or one of the action's targets.
bool AllowedTarget(Room room, std::string_view action, Status status) {
  if (status == orders::kStatusNone) return true;
  auto targets = CompletionTargets(room, action);
  return targets && Contains(*targets, status);
}

errs::Result<void> CheckScope(const tenant::ID& tenant, Room room) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Errorf("stations: room configuration: %w", valid.error()));
  }
  if (!Known(room)) return errs::Fail(Malformed("room", std::to_string(static_cast<int>(room))));
  return {};
}

// The submission checked and cleaned in the fixed order: intake approval,
// documents, statuses, completion statuses, mail defaults.
errs::Result<SavedRoomConfig> Clean(Room room, SavedRoomConfig in) {
  SavedRoomConfig out;
  const RoomProfile& profile = ProfileOf(room);
  if (in.require_intake_approval) {
    if (PrintingRoom(room)) {
      out.require_intake_approval = in.require_intake_approval;
    } else if (!*in.require_intake_approval) {
      return errs::Fail(Malformed("requireIntakeApproval", std::string(String(room))));
    }
  }
  if (in.documents) {
    out.documents.emplace();
    for (const auto& [doc, on] : *in.documents) {
      if (OffersDocument(room, doc)) {
        out.documents->emplace(doc, on);
      } else if (on) {
        return errs::Fail(RoomFault("station.room_offers_no_such_document", room));
      }
    }
  }
  if (in.statuses) {
    out.statuses.emplace();
    for (Status s : *in.statuses) {
      if (!Contains(profile.offered_statuses, s)) {
        return errs::Fail(RoomFault("station.room_offers_no_such_status", room));
      }
      if (Contains(*out.statuses, s)) {
        return errs::Fail(Malformed("statuses", std::string(s.String())));
      }
      out.statuses->push_back(s);
    }
  }
  if (in.completion_statuses) {
    const std::vector<Status> effective = EffectiveStatuses(room, in);
    out.completion_statuses.emplace();
    for (const auto& [action, status] : *in.completion_statuses) {
      if (IgnoredStep(room, action)) continue;
      if (FindAction(room, action) == nullptr ||
          (status != orders::kStatusNone &&
           (!AllowedTarget(room, action, status) || !Contains(effective, status)))) {
        return errs::Fail(Malformed("completionStatuses", action));
      }
      out.completion_statuses->emplace(action, status);
    }
  }
  if (in.mail_defaults) {
    out.mail_defaults.emplace();
    for (const auto& [step, mail] : *in.mail_defaults) {
      if (IgnoredStep(room, step)) continue;
      if (!HasMailStep(room, step)) return errs::Fail(Malformed("mailDefaults", step));
      out.mail_defaults->emplace(step, MailDefault{.send_mail = mail.send_mail,
                                                   .send_bcc = mail.send_bcc && mail.send_mail});
    }
  }
  return out;
}

}  // namespace

stations::RoomConfig ResolveRoomConfig(Room room, const SavedRoomConfig& saved) {
  const RoomProfile& profile = ProfileOf(room);
  stations::RoomConfig out;
  for (Document doc : Documents()) out.documents[doc] = false;
  for (Document doc : profile.default_docs) out.documents[doc] = true;
  if (saved.documents) {
    for (const auto& [doc, on] : *saved.documents) {
      if (OffersDocument(room, doc)) out.documents[doc] = on;
    }
  }
  out.statuses = EffectiveStatuses(room, saved);
  out.require_intake_approval = true;
  if (PrintingRoom(room) && saved.require_intake_approval) {
    out.require_intake_approval = *saved.require_intake_approval;
  }
  for (const CompletionDefault& c : profile.completion) {
    Status status = c.status;
    if (saved.completion_statuses) {
      if (auto it = saved.completion_statuses->find(c.action);
          it != saved.completion_statuses->end()) {
        status = it->second;
      }
    }
    if (!Contains(out.statuses, status) || (!c.targets.empty() && !Contains(c.targets, status))) {
      status = orders::kStatusNone;
    }
    out.completion_statuses[c.action] = status;
  }
  for (const MailStep& m : profile.mail_steps) {
    MailDefault mail = m.defaults;
    if (saved.mail_defaults) {
      if (auto it = saved.mail_defaults->find(m.step); it != saved.mail_defaults->end()) {
        mail = it->second;
      }
    }
    mail.send_bcc = mail.send_bcc && mail.send_mail;
    out.mail_defaults[m.step] = mail;
  }
  return out;
}

RoomSettings::RoomSettings(std::shared_ptr<RoomConfigRepository> repository)
    : repository_(std::move(repository)) {}

errs::Result<stations::RoomConfig> RoomSettings::Config(const ctx::Context& ctx,
                                                        const tenant::ID& tenant, Room room) {
  KV_TRY(CheckScope(tenant, room));
  KV_ASSIGN_OR_RETURN(const SavedRoomConfig saved, repository_->RoomConfig(ctx, tenant, room));
  return ResolveRoomConfig(room, saved);
}

errs::Result<std::vector<std::shared_ptr<const stations::RoomConfig>>> RoomSettings::SharedConfigs(
    const ctx::Context& ctx, const tenant::ID& tenant, std::span<const Room> rooms) {
  for (const Room room : rooms) KV_TRY(CheckScope(tenant, room));
  KV_ASSIGN_OR_RETURN(std::vector<std::shared_ptr<const VersionedRoomConfig>> saved,
                      repository_->SharedRoomConfigs(ctx, tenant, rooms));
  if (saved.size() != rooms.size()) {
    return errs::Fail(errs::New("stations: room configurations: another count than asked"));
  }
  std::vector<std::shared_ptr<const stations::RoomConfig>> out(rooms.size());
  {
    sync::MutexLock lock(mu_);
    if (const auto it = resolved_.find(tenant); it != resolved_.end()) {
      for (std::size_t i = 0; i < rooms.size(); ++i) {
        Resolved& kept = it->second[static_cast<std::size_t>(rooms[i])];
        if (kept.saved == nullptr) continue;
        if (kept.saved == saved[i]) {
          out[i] = kept.config;
        } else if (kept.saved->config == saved[i]->config) {
          // A store that handed out another copy of the same configuration
          // (the read cache forgot it after some other write) resolves
          // alike.
          kept.saved = saved[i];
          out[i] = kept.config;
        }
      }
    }
  }
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    if (out[i] != nullptr) continue;
    out[i] =
        std::make_shared<const stations::RoomConfig>(ResolveRoomConfig(rooms[i], saved[i]->config));
    sync::MutexLock lock(mu_);
    resolved_[tenant][static_cast<std::size_t>(rooms[i])] =
        Resolved{.saved = saved[i], .config = out[i]};
  }
  return out;
}

errs::Result<bool> RoomSettings::IntakeSkip(const ctx::Context& ctx, const tenant::ID& tenant,
                                            std::optional<Room> named, orders::Status target) {
  static constexpr Room kEveryRoom[] = {Room::kOffice,  Room::kQuickPrint, Room::kBatchPrint,
                                        Room::kFilling, Room::kShipping,   Room::kPickup};
  const std::span<const Room> candidates =
      named ? std::span<const Room>(&*named, 1) : std::span<const Room>(kEveryRoom);
  for (const Room room : candidates) {
    if (!Contains(ProfileOf(room).offered_statuses, target)) continue;
    KV_ASSIGN_OR_RETURN(const stations::RoomConfig config, Config(ctx, tenant, room));
    if (!Contains(config.statuses, target)) continue;
    return named && PrintingRoom(room) && !config.require_intake_approval;
  }
  return errs::Fail(apperr::New("resource.precondition_failed"));
}

errs::Result<stations::RoomConfig> RoomSettings::Save(const ctx::Context& ctx,
                                                      const tenant::ID& tenant, Room room,
                                                      SavedRoomConfig submitted) {
  KV_TRY(CheckScope(tenant, room));
  // Read even for a full submission: the write must carry the version the
  // editor's change was made over.
  KV_ASSIGN_OR_RETURN(const VersionedRoomConfig read,
                      repository_->RoomConfigAndVersion(ctx, tenant, room));
  const SavedRoomConfig& stored = read.config;
  if (!submitted.require_intake_approval) {
    submitted.require_intake_approval = stored.require_intake_approval;
  }
  if (!submitted.mail_defaults) submitted.mail_defaults = stored.mail_defaults;
  if (!submitted.completion_statuses && stored.completion_statuses) {
    std::map<std::string, Status> kept;
    for (const auto& [action, status] : *stored.completion_statuses) {
      if (FindAction(room, action) != nullptr && AllowedTarget(room, action, status)) {
        kept.emplace(action, status);
      }
    }
    submitted.completion_statuses = std::move(kept);
  }
  KV_ASSIGN_OR_RETURN(const SavedRoomConfig cleaned, Clean(room, std::move(submitted)));
  KV_TRY(repository_->SaveRoomConfigVersion(ctx, tenant, room, cleaned, read.version));
  return ResolveRoomConfig(room, cleaned);
}

}  // namespace kalvento::domain::stations
