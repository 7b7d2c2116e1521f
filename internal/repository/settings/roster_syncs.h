#pragma once

// The account roster's sync record in the pharmacy's settings collection
// behind the settings domain's port.

#include <memory>
#include <optional>
#include <string_view>

#include "internal/domain/settings/roster.h"
#include "internal/store/store.h"

namespace kalvento::repository::settings {

// The sync record's document id in the "settings" collection.
inline constexpr std::string_view kAccountRosterSyncID = "account-roster-sync";

class StoredRosterSyncs final : public domain::settings::RosterSyncs {
 public:
  explicit StoredRosterSyncs(store::Store& store) : store_(store) {}

  errs::Result<void> RecordSync(const ctx::Context& c, const tenant::ID& tenant,
                                clock::Instant at) override;
  errs::Result<std::optional<clock::Instant>> LastSync(const ctx::Context& c,
                                                       const tenant::ID& tenant) override;

 private:
  store::Store& store_;
};

}  // namespace kalvento::repository::settings
