// The staff roster inside the settings document.

#include <optional>
#include <set>

#include "internal/domain/settings/sanitize.h"
#include "internal/domain/settings/scalars.h"
#include "internal/domain/settings/service.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::settings {

namespace {

constexpr int kRosterAttempts = 3;

// Stored entries, null ones kept in place.
using Entries = std::vector<std::optional<Members>>;

errs::Result<Entries> DecodeEntries(std::string_view roster) {
  Entries entries;
  const std::string_view trimmed = textfold::TrimSpace(roster);
  if (trimmed.empty() || trimmed == "null") return entries;
  if (auto decoded = jsonx::Decode(roster, entries); !decoded) {
    return errs::Fail(apperr::Internal(decoded.error()));
  }
  return entries;
}

std::string IdOf(const std::optional<Members>& entry) {
  return entry ? StringMember(*entry, "id") : std::string();
}

// The five members of an entry as they are written.
Members FiveMembers(const RosterEntry& entry) {
  Members five;
  if (!jsonx::Decode(MustEncode(entry), five)) {
    throw errs::Panic("settings: re-encoding a decoded value failed: roster entry");
  }
  return five;
}

// Upserts into decoded entries; true when anything changed.
bool Upsert(Entries& entries, const RosterEntry& entry) {
  Members five = FiveMembers(entry);
  for (std::optional<Members>& stored : entries) {
    if (!stored || IdOf(stored) != entry.id) continue;
    bool changed = false;
    for (auto& [name, value] : five) {
      const auto it = stored->find(name);
      const bool same =
          it != stored->end() && jsonx::Parse(it->second.text) && it->second.text == value.text;
      if (same) continue;
      (*stored)[name] = value;
      changed = true;
    }
    return changed;
  }
  entries.emplace_back(std::move(five));
  return true;
}

bool IsConflict(const errs::Error& err) { return apperr::HasCode(err, "resource.conflict"); }

errs::Result<std::vector<RosterEntry>> DecodeRoster(const Settings& settings) {
  std::vector<RosterEntry> entries;
  const std::string_view raw = settings.users.text;
  if (!jsonx::IsBlank(raw)) {
    if (auto decoded = jsonx::Decode(raw, entries); !decoded) {
      return errs::Fail(apperr::Internal(decoded.error()));
    }
  }
  std::erase_if(entries, [](const RosterEntry& e) { return !e.Valid(); });
  return entries;
}

}  // namespace

const jsonx::Fields<RosterEntry>& RosterEntry::JsonFields() {
  static const jsonx::Fields<RosterEntry> fields{
      jsonx::Field<&RosterEntry::id>("id"),
      jsonx::Field<&RosterEntry::name>("name"),
      jsonx::Field<&RosterEntry::username>("username"),
      jsonx::Field<&RosterEntry::role>("role"),
      jsonx::Field<&RosterEntry::active>("active"),
  };
  return fields;
}

bool RosterEntry::Valid() const { return !textfold::TrimSpace(id).empty(); }

errs::Result<RosterChange> RosterWith(std::string_view roster, const RosterEntry& entry) {
  KV_ASSIGN_OR_RETURN(Entries entries, DecodeEntries(roster));
  if (!Upsert(entries, entry)) return RosterChange{std::string(roster), false};
  return RosterChange{MustEncode(entries), true};
}

errs::Result<RosterChange> ReconciledRoster(std::string_view roster,
                                            const std::vector<RosterEntry>& directory) {
  KV_ASSIGN_OR_RETURN(Entries entries, DecodeEntries(roster));
  std::set<std::string> listed;
  for (const RosterEntry& e : directory) listed.insert(e.id);
  bool changed = false;
  for (std::optional<Members>& stored : entries) {
    if (!stored) {
      return errs::Fail(
          apperr::Internal(errs::New("settings: directory contains a null stored account")));
    }
    if (listed.contains(IdOf(stored))) continue;
    jsonx::Raw& active = (*stored)["active"];
    if (textfold::TrimSpace(active.text) == "false") continue;
    active.text = "false";
    changed = true;
  }
  for (const RosterEntry& e : directory) changed = Upsert(entries, e) || changed;
  if (!changed) return RosterChange{std::string(roster), false};
  return RosterChange{MustEncode(entries), true};
}

errs::Result<RosterChange> RosterRenamed(std::string_view roster, std::string_view id,
                                         std::string_view name) {
  KV_ASSIGN_OR_RETURN(Entries entries, DecodeEntries(roster));
  for (std::optional<Members>& stored : entries) {
    if (!stored || IdOf(stored) != id) continue;
    const auto it = stored->find("name");
    if (it != stored->end()) {
      auto v = jsonx::Parse(it->second.text);
      if (v && v->is_string() && v->text() == name) break;
    }
    (*stored)["name"].text = MustEncode(std::string(name));
    return RosterChange{MustEncode(entries), true};
  }
  return RosterChange{std::string(roster), false};
}

errs::Result<void> Service::WriteRoster(const ctx::Context& ctx, const tenant::ID& tenant,
                                        const RosterEdit& edit, const errs::Error& exhausted) {
  for (int attempt = 0; attempt < kRosterAttempts; ++attempt) {
    KV_ASSIGN_OR_RETURN(Current current, Read(ctx, tenant));
    KV_ASSIGN_OR_RETURN(RosterChange change, edit(current.settings));
    if (!change.changed) return {};
    current.settings.users.text = std::move(change.roster);
    auto saved = SaveAt(ctx, tenant, current.version, std::move(current.settings));
    if (saved) return {};
    if (!IsConflict(saved.error())) return errs::Fail(saved.error());
  }
  return errs::Fail(exhausted);
}

errs::Result<void> Service::RecordAccount(const ctx::Context& ctx, const tenant::ID& tenant,
                                          const RosterEntry& entry) {
  if (!entry.Valid()) {
    return errs::Fail(apperr::Internal(
        errs::New("settings: an account without an identifier cannot be recorded")));
  }
  return WriteRoster(
      ctx, tenant, [&](const Settings& s) { return RosterWith(s.users.text, entry); },
      apperr::New("resource.conflict")
          .Wrap(errs::New("settings: the roster could not be written beside concurrent changes")));
}

errs::Result<std::vector<RosterEntry>> Service::Roster(const ctx::Context& ctx,
                                                       const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(Current current, Read(ctx, tenant));
  return DecodeRoster(current.settings);
}

errs::Result<void> Service::ReconcileAccounts(const ctx::Context& ctx, const tenant::ID& tenant,
                                              const std::vector<RosterEntry>& expected,
                                              const std::vector<RosterEntry>& directory) {
  std::set<std::string> ids;
  for (const RosterEntry& e : directory) {
    if (!e.Valid() || !ids.insert(e.id).second) {
      return errs::Fail(apperr::Internal(
          errs::New("settings: directory contains an invalid or duplicate account")));
    }
  }
  return WriteRoster(
      ctx, tenant,
      [&](const Settings& s) -> errs::Result<RosterChange> {
        KV_ASSIGN_OR_RETURN(std::vector<RosterEntry> stored, DecodeRoster(s));
        // The caller decided on the roster it read; a changed roster is read
        // again by the caller, not reconciled blindly.
        if (stored != expected) return errs::Fail(apperr::New("resource.conflict"));
        return ReconciledRoster(s.users.text, directory);
      },
      apperr::New("resource.conflict"));
}

errs::Result<void> Service::UpdateAccountName(const ctx::Context& ctx, const tenant::ID& tenant,
                                              std::string_view id, std::string_view name) {
  if (textfold::TrimSpace(id).empty() || textfold::TrimSpace(name).empty()) {
    return errs::Fail(apperr::Internal(
        errs::New("settings: a confirmed account name needs an identifier and name")));
  }
  return WriteRoster(
      ctx, tenant, [&](const Settings& s) { return RosterRenamed(s.users.text, id, name); },
      apperr::New("resource.conflict")
          .Wrap(errs::New("settings: the account name could not be written beside concurrent "
                          "changes")));
}

}  // namespace kalvento::domain::settings
