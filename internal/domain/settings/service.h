#pragma once

// The settings service: the effective settings of a pharmacy (its stored
// document merged over the defaults), patches of that document, the
// showcase switch, and the staff roster kept in the document. Every write is
// a read-modify-write of the whole document over the version read; the
// service holds no lock and no state.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/domain/settings/settings.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::settings {

// The raw settings document of a tenant and its store version.
struct StoredDocument {
  // The bytes, shared with the copy the store keeps so that a read copies
  // none of them; null with version 0 when the tenant has no document.
  std::shared_ptr<const std::string> raw{};
  std::int64_t version = 0;

  std::string_view Raw() const { return raw ? std::string_view(*raw) : std::string_view(); }
};

// Where the service keeps the document; the composition root fills it over
// the settings repository.
class Store {
 public:
  virtual ~Store() = default;
  virtual errs::Result<StoredDocument> Load(const ctx::Context& ctx, const tenant::ID& tenant) = 0;
  // Writes over the version (0: the document must not exist yet); a lost
  // race is resource.conflict.
  virtual errs::Result<void> Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                  std::string_view raw, std::int64_t version) = 0;
};

// One account of the staff roster (the settings member "users").
struct RosterEntry {
  std::string id{};
  std::string name{};
  std::string username{};
  std::string role{};
  bool active = false;

  bool Valid() const;

  static const jsonx::Fields<RosterEntry>& JsonFields();
  friend bool operator==(const RosterEntry&, const RosterEntry&) = default;
};

// A rewritten roster and whether anything changed.
struct RosterChange {
  std::string roster{};
  bool changed = false;
};

class Service {
 public:
  explicit Service(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  errs::Result<Settings> Load(const ctx::Context& ctx, const tenant::ID& tenant);
  // The same settings without a copy: the same object as long as the stored
  // bytes stay the same, so that a caller may keep what it makes of them.
  errs::Result<std::shared_ptr<const Settings>> Shared(const ctx::Context& ctx,
                                                       const tenant::ID& tenant);
  // The settings after the patch, as saved. request.body_not_object,
  // validation.malformed or validation.out_of_range for a refused patch;
  // resource.conflict when the document changed since it was read (not
  // retried: the client sends the patch again).
  errs::Result<Settings> Patch(const ctx::Context& ctx, const tenant::ID& tenant,
                               std::string_view patch);
  // Partner source "demo", test mode and the three document switches on.
  errs::Result<Settings> EnableShowcase(const ctx::Context& ctx, const tenant::ID& tenant);

  // The roster operations retry a lost race twice.
  errs::Result<void> RecordAccount(const ctx::Context& ctx, const tenant::ID& tenant,
                                   const RosterEntry& entry);
  // The entries with a non-blank id, in stored order.
  errs::Result<std::vector<RosterEntry>> Roster(const ctx::Context& ctx, const tenant::ID& tenant);
  // Brings the roster in line with the account directory: accounts missing
  // from it turn inactive (never removed), listed ones are upserted.
  // resource.conflict at once when the stored roster is not the expected.
  errs::Result<void> ReconcileAccounts(const ctx::Context& ctx, const tenant::ID& tenant,
                                       const std::vector<RosterEntry>& expected,
                                       const std::vector<RosterEntry>& directory);
  errs::Result<void> UpdateAccountName(const ctx::Context& ctx, const tenant::ID& tenant,
                                       std::string_view id, std::string_view name);

 private:
  struct Current {
    Settings settings;
    std::int64_t version = 0;
  };
  errs::Result<Current> Read(const ctx::Context& ctx, const tenant::ID& tenant);
  struct Merged;
  struct MergedAt {
    std::shared_ptr<const Merged> merged;
    std::int64_t version = 0;
  };
  errs::Result<MergedAt> ReadMerged(const ctx::Context& ctx, const tenant::ID& tenant);
  errs::Result<Settings> SaveAt(const ctx::Context& ctx, const tenant::ID& tenant,
                                std::int64_t version, Settings settings);
  // Read, edit the roster, save over the version read; a lost race starts
  // again, three attempts in all, then exhausted.
  using RosterEdit = std::function<errs::Result<RosterChange>(const Settings&)>;
  errs::Result<void> WriteRoster(const ctx::Context& ctx, const tenant::ID& tenant,
                                 const RosterEdit& edit, const errs::Error& exhausted);

  std::shared_ptr<Store> store_;
  // The last merge of each pharmacy's stored document: the same bytes
  // merge to the same settings, and the merge (defaults, protocol
  // templates) costs far more than the read.
  struct Merged {
    // Shared with the store's copy: the next read of the same copy is known
    // to hold the same bytes without comparing them.
    std::shared_ptr<const std::string> raw;
    Settings settings;
    // The effective document's bytes (Encode(settings)), the base of a
    // patch, when known: raw after a save of this service.
    std::optional<std::string> encoded;
  };
  // The merge of raw, kept as the last one of the pharmacy.
  std::shared_ptr<const Merged> Remember(const tenant::ID& tenant,
                                         std::shared_ptr<const std::string> raw, Settings settings,
                                         std::optional<std::string> encoded);
  sync::Mutex merged_mu_;
  std::unordered_map<tenant::ID, std::shared_ptr<const Merged>> merged_ KV_GUARDED_BY(merged_mu_);
};

// The roster rewrites behind the service, over the stored roster bytes.
// Each gives the new bytes and whether anything changed; a roster that is
// not a list of objects is internal.error.
errs::Result<RosterChange> RosterWith(std::string_view roster, const RosterEntry& entry);
errs::Result<RosterChange> ReconciledRoster(std::string_view roster,
                                            const std::vector<RosterEntry>& directory);
errs::Result<RosterChange> RosterRenamed(std::string_view roster, std::string_view id,
                                         std::string_view name);

// One level of a patch laid over a member: two objects give the base's
// members replaced or extended by the patch's; otherwise the patch value.
std::string MergeOneLevel(std::string_view base, std::string_view patch);

}  // namespace kalvento::domain::settings
