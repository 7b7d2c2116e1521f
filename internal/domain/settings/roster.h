#pragma once

// The pharmacy's account roster as sign-in records it and the accounts
// screen reads it, and the settings service behind those ports.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/domain/settings/service.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::settings {

// The record of the roster's last successful sync with the account service.
class RosterSyncs {
 public:
  virtual ~RosterSyncs() = default;
  // Writes the record with the time at over whatever is stored; a record
  // another runner wrote meanwhile is a version conflict, never overwritten
  // unseen.
  virtual errs::Result<void> RecordSync(const ctx::Context& c, const tenant::ID& tenant,
                                        clock::Instant at) = 0;
  // The time of the last recorded sync; none before the first.
  virtual errs::Result<std::optional<clock::Instant>> LastSync(const ctx::Context& c,
                                                               const tenant::ID& tenant) = 0;
};

// The pharmacy's account roster as sign-in feeds it.
class AccountRoster {
 public:
  virtual ~AccountRoster() = default;
  virtual errs::Result<void> RecordAccount(const ctx::Context& c, const tenant::ID& tenant,
                                           const RosterEntry& entry) = 0;
};

// A roster that also takes a confirmed display name.
class AccountNameRoster {
 public:
  virtual ~AccountNameRoster() = default;
  virtual errs::Result<void> UpdateAccountName(const ctx::Context& c, const tenant::ID& tenant,
                                               std::string_view id, std::string_view name) = 0;
};

// The roster the accounts screen reads.
class AccountDirectoryCache : public AccountRoster {
 public:
  virtual errs::Result<std::vector<RosterEntry>> Roster(const ctx::Context& c,
                                                        const tenant::ID& tenant) = 0;
};

// The settings service as roster, directory cache and name roster.
class SettingsRoster final : public AccountDirectoryCache, public AccountNameRoster {
 public:
  explicit SettingsRoster(std::shared_ptr<Service> service) : service_(std::move(service)) {}
  errs::Result<void> RecordAccount(const ctx::Context& c, const tenant::ID& tenant,
                                   const RosterEntry& entry) override {
    return service_->RecordAccount(c, tenant, entry);
  }
  errs::Result<std::vector<RosterEntry>> Roster(const ctx::Context& c,
                                                const tenant::ID& tenant) override {
    return service_->Roster(c, tenant);
  }
  errs::Result<void> UpdateAccountName(const ctx::Context& c, const tenant::ID& tenant,
                                       std::string_view id, std::string_view name) override {
    return service_->UpdateAccountName(c, tenant, id, name);
  }

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace kalvento::domain::settings
