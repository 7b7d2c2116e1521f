#pragma once

// The services the route families of sign-in, accounts, staff and the
// change feed reach through the handler options, each as a small interface
// or a domain service the composition root fills.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accountprotocol/profile_token.h"
#include "internal/accounts/client.h"
#include "internal/auth/throttle.h"
#include "internal/domain/settings/service.h"
#include "internal/domain/staff/service.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/profileauth/credential.h"
#include "internal/signin/result.h"
#include "internal/signin/source.h"
#include "internal/store/changefeed/tracker.h"
#include "internal/syncauth/credential.h"
#include "internal/syncclient/client.h"
#include "internal/tenant/tenant.h"

namespace kalvento::httpapi {

// The change feed as the data-changes route reads it.
class DataChangesReader {
 public:
  virtual ~DataChangesReader() = default;
  virtual errs::Result<store::changefeed::Snapshot> Read(const ctx::Context& c,
                                                         const tenant::ID& tenant,
                                                         std::string_view cursor) = 0;
};

// Announces changed topics of a pharmacy to the polling user interfaces.
class ChangePublisher {
 public:
  virtual ~ChangePublisher() = default;
  virtual void Publish(const tenant::ID& tenant, std::span<const std::string_view> topics) = 0;
};

// The change tracker behind both interfaces.
class TrackerFeed final : public DataChangesReader, public ChangePublisher {
 public:
  explicit TrackerFeed(std::shared_ptr<store::changefeed::Tracker> tracker)
      : tracker_(std::move(tracker)) {}
  errs::Result<store::changefeed::Snapshot> Read(const ctx::Context& c, const tenant::ID& tenant,
                                                 std::string_view cursor) override {
    return tracker_->Read(c, tenant, cursor);
  }
  void Publish(const tenant::ID& tenant, std::span<const std::string_view> topics) override {
    tracker_->Publish(tenant, topics);
  }

 private:
  std::shared_ptr<store::changefeed::Tracker> tracker_;
};

// The pharmacy's account roster as sign-in feeds it.
class AccountRoster {
 public:
  virtual ~AccountRoster() = default;
  virtual errs::Result<void> RecordAccount(const ctx::Context& c, const tenant::ID& tenant,
                                           const domain::settings::RosterEntry& entry) = 0;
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
  virtual errs::Result<std::vector<domain::settings::RosterEntry>> Roster(
      const ctx::Context& c, const tenant::ID& tenant) = 0;
};

// The settings service as roster, directory cache and name roster.
class SettingsRoster final : public AccountDirectoryCache, public AccountNameRoster {
 public:
  explicit SettingsRoster(std::shared_ptr<domain::settings::Service> service)
      : service_(std::move(service)) {}
  errs::Result<void> RecordAccount(const ctx::Context& c, const tenant::ID& tenant,
                                   const domain::settings::RosterEntry& entry) override {
    return service_->RecordAccount(c, tenant, entry);
  }
  errs::Result<std::vector<domain::settings::RosterEntry>> Roster(
      const ctx::Context& c, const tenant::ID& tenant) override {
    return service_->Roster(c, tenant);
  }
  errs::Result<void> UpdateAccountName(const ctx::Context& c, const tenant::ID& tenant,
                                       std::string_view id, std::string_view name) override {
    return service_->UpdateAccountName(c, tenant, id, name);
  }

 private:
  std::shared_ptr<domain::settings::Service> service_;
};

// The avatar service of the signed-in account.
class AvatarService {
 public:
  virtual ~AvatarService() = default;
  virtual errs::Result<void> DeleteAvatar(const ctx::Context& c,
                                          const syncauth::Credential& credential) = 0;
  virtual errs::Result<syncclient::Avatar> GetAvatar(const ctx::Context& c,
                                                     const syncauth::Credential& credential) = 0;
  virtual errs::Result<syncclient::Upload> PutAvatar(const ctx::Context& c,
                                                     const syncauth::Credential& credential,
                                                     std::string_view picture) = 0;
};

// The avatar client of the sync service behind the interface.
class SyncAvatars final : public AvatarService {
 public:
  explicit SyncAvatars(syncclient::Client client) : client_(std::move(client)) {}
  errs::Result<void> DeleteAvatar(const ctx::Context& c,
                                  const syncauth::Credential& credential) override {
    return client_.DeleteAvatar(c, credential);
  }
  errs::Result<syncclient::Avatar> GetAvatar(const ctx::Context& c,
                                             const syncauth::Credential& credential) override {
    return client_.GetAvatar(c, credential);
  }
  errs::Result<syncclient::Upload> PutAvatar(const ctx::Context& c,
                                             const syncauth::Credential& credential,
                                             std::string_view picture) override {
    return client_.PutAvatar(c, credential, picture);
  }

 private:
  syncclient::Client client_;
};

// What the account sessions know of a session's account now.
struct AccountState {
  accounts::Profile profile;
  std::uint64_t session_version = 0;
  std::string hostname;
};

// The account part of each sign-in, by session key, until the session's
// expiry.
class AccountSessionService {
 public:
  virtual ~AccountSessionService() = default;
  virtual std::optional<accounts::Account> Account(std::string_view key) = 0;
  virtual bool ApplyDisplayName(std::string_view key, std::string_view display_name) = 0;
  virtual errs::Result<AccountState> Check(const ctx::Context& c, std::string_view key) = 0;
  virtual errs::Result<profileauth::Credential> ProfileCredential(const ctx::Context& c,
                                                                  std::string_view key) = 0;
  virtual errs::Result<syncauth::Credential> SyncCredential(const ctx::Context& c,
                                                            std::string_view key) = 0;
  // Takes up the sign-in's account part until expiry.
  virtual void Adopt(std::string_view key, const signin::Result& result, clock::Instant expiry) = 0;
  virtual void Forget(std::string_view key) = 0;
};

// The staff family's services.
struct StaffDeps {
  // PINs are managed on the server console only.
  bool management_pin_only = false;
  std::shared_ptr<domain::staff::Service> service;
  std::optional<auth::Throttle> throttle;
};

// The accounts screen's services.
struct AccountsDeps {
  std::shared_ptr<signin::AccountSource> directory;  // optional
  std::shared_ptr<AccountDirectoryCache> cache;
  std::shared_ptr<domain::staff::Service> staff;
};

}  // namespace kalvento::httpapi
