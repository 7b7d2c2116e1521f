/*
 * Answers a console read in a fixed order: settle the scope, refresh the presence, then read the
 * feed from the cursor. The lock is held throughout, so a slow step delays the other readers.
 */
#include "internal/services/server/serverconsole/server_data_changes.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/server/servermanagement/state.h"

namespace kalvento::serverconsole {

errs::Result<store::changefeed::Snapshot> ServerDataChangesReader::Read(const ctx::Context& c,
                                                                        std::string_view cursor) {
  KV_TRY(mu_.LockContext(c));
  // Adopts the lock LockContext has just taken, so every return below releases it.
  sync::ScopedLock lock(mu_, sync::kAdoptLock);
  if (scope_.IsZero() || scope_.String() == servermanagement::kStagingScope) {
    if (!bound_) return errs::Fail(apperr::New("internal.unavailable"));
    KV_ASSIGN_OR_RETURN(const servermanagement::LoadedInstallation record, bound_(c));
    // Assigned only after a successful read; a failed one leaves the scope to be learnt next time.
    scope_ = record.installation.tenant;
  }
  if (refresh_presence_) KV_TRY(refresh_presence_(c));
  if (feed_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  // A record without a pharmacy leaves the scope empty, which reads the platform's changes.
  return feed_->ReadAdministrative(c, scope_.IsZero() ? tenant::Platform() : scope_, cursor);
}

std::unique_ptr<ServerDataChangesReader> NewServerDataChanges(
    servermanagement::ReadRepository records, std::shared_ptr<store::changefeed::Tracker> feed,
    ServerDataChangesReader::PresenceFunc refresh_presence) {
  return std::make_unique<ServerDataChangesReader>(
      [records](const ctx::Context& c) { return servermanagement::LoadData(c, &records); },
      std::move(feed), std::move(refresh_presence));
}

}  // namespace kalvento::serverconsole
