#pragma once

// What the window's backup controller works on: the running server as its
// window sees it. The composition root fills it; the controller takes it
// afresh for every operation, since the running server may change.

#include <functional>
#include <memory>
#include <string>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/server/recoverytarget/target.h"
#include "internal/services/server/serverbackups/backups.h"
#include "internal/store/store.h"

namespace kalvento::nativebackups {

// The database of a restore's target as a store sealing under the
// installation's key.
class TargetStores {
 public:
  virtual ~TargetStores() = default;
  // Opens the database; with prepare, one not yet prepared for the runtime
  // is prepared first. The caller closes the store. Refusals of the
  // database server are the store's faults.
  virtual errs::Result<std::shared_ptr<store::Store>> Open(const ctx::Context& c,
                                                           const recoverytarget::TargetDSN& dsn,
                                                           bool prepare) = 0;
};

// The installation a restore switches to another database.
struct Installation {
  // Where backups, safety backups and staged backup files are kept.
  std::string backup_dir{};
  // The installation directory that records the switch.
  std::string bootstrap_dir{};
  std::shared_ptr<const ossl::SecretBytes> master_key{};
  // The database the runtime uses now.
  recoverytarget::TargetDSN database{};
};

// The window's access check: nothing when the administrator may use the
// backups, auth.required without a console session, authz.forbidden for
// any other answer. An operation asks as one (it renews the session).
using AccessFunc = std::function<errs::Result<void>(const ctx::Context&, bool operation)>;

// The recovery target's connection string; none when no target is
// recorded.
using RecoveryTargetFunc =
    std::function<errs::Result<std::optional<recoverytarget::TargetDSN>>(const ctx::Context&)>;

struct Runtime {
  Installation installation{};
  // The running server's store.
  std::shared_ptr<store::Store> store{};
  // The scopes every backup holds.
  serverbackups::ScopesFunc scopes{};
  AccessFunc access{};
  // Stops serving requests and the background work, for good: a restore
  // leaves a server that must start again.
  std::function<void()> drain{};
  RecoveryTargetFunc recovery_target{};
  std::shared_ptr<TargetStores> targets{};
  logx::Logger log{logx::Default()};
};

}  // namespace kalvento::nativebackups
