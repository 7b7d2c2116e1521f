#pragma once

// The server console's change feed: the changes of the pharmacy the server
// serves, with the installation-wide ones. Which pharmacy that is, is learnt
// from the bound pharmacy record at the first read and kept from then on;
// before the first binding the partner data belong to the staging scope, so
// the record is read again on every read until the binding names the
// pharmacy. The console's read includes the administrative topics
// (workstations, backups). Readers take turns; one that waits behind a slow record read
// gives up when its own context ends.

#include <functional>
#include <memory>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/store/changefeed/feed.h"
#include "internal/store/changefeed/tracker.h"

namespace kalvento::serverconsole {

class ServerDataChangesReader final : public store::changefeed::ServerDataChanges {
 public:
  // The pharmacy record the partner data belong to (LoadData of the server
  // management over its read repository).
  using BoundFunc =
      std::function<errs::Result<servermanagement::LoadedInstallation>(const ctx::Context&)>;
  // Brings the workstations' presence up to date before a read.
  using PresenceFunc = std::function<errs::Result<void>(const ctx::Context&)>;

  ServerDataChangesReader(BoundFunc bound, std::shared_ptr<store::changefeed::Tracker> feed,
                          PresenceFunc refresh_presence = nullptr)
      : bound_(std::move(bound)),
        feed_(std::move(feed)),
        refresh_presence_(std::move(refresh_presence)) {}

  // The record's, the presence refresh's and the feed's failures unchanged;
  // the context's when it ends while waiting for another reader.
  errs::Result<store::changefeed::Snapshot> Read(const ctx::Context& c,
                                                 std::string_view cursor) override;

 private:
  const BoundFunc bound_;
  const std::shared_ptr<store::changefeed::Tracker> feed_;
  const PresenceFunc refresh_presence_;
  contextlock::Mutex mu_;
  // Empty until the first record read.
  tenant::ID scope_ KV_GUARDED_BY(mu_);
};

// The reader over the server management's record, for the native server;
// refresh_presence runs before every read when given.
std::unique_ptr<ServerDataChangesReader> NewServerDataChanges(
    servermanagement::ReadRepository records, std::shared_ptr<store::changefeed::Tracker> feed,
    ServerDataChangesReader::PresenceFunc refresh_presence = nullptr);

}  // namespace kalvento::serverconsole
