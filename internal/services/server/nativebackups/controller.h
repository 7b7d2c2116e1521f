#pragma once

// The server window's backup controller: saving a backup to a file the
// administrator chooses, choosing a backup file and preparing it, restoring
// it, and telling the program it may quit after a restore. One operation
// runs at a time; every operation first asks the console whether the
// window's administrator is signed in. After a restore has begun the server
// no longer serves, and every operation but the status and closing is
// refused until the program starts again.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/server/nativebackups/runtime.h"
#include "internal/services/server/nativebackups/staging.h"
#include "internal/services/server/nativebackups/status.h"
#include "internal/services/server/serverbackups/backups.h"

namespace kalvento::nativebackups {

// What the window binding calls; each answers the status or a fault.
class Controller {
 public:
  virtual ~Controller() = default;
  virtual errs::Result<BackupStatus> Status(const ctx::Context& c) = 0;
  // Writes a backup of the running server to the destination.
  virtual errs::Result<BackupStatus> Create(const ctx::Context& c,
                                            const std::string& destination) = 0;
  // Stages the chosen file for its restore (phase "selected").
  virtual errs::Result<BackupStatus> Select(const ctx::Context& c, const std::string& chosen) = 0;
  // Restores the staged file; ends with a restart required.
  virtual errs::Result<BackupStatus> Restore(const ctx::Context& c) = 0;
  // Whether the program may quit now: only once a restart is required.
  virtual errs::Result<void> Close(const ctx::Context& c) = 0;
};

// The running server's backup runtime; fails while none runs.
using CurrentFunc = std::function<errs::Result<std::shared_ptr<Runtime>>()>;

struct Options {
  CurrentFunc current{};
  serverbackups::EntropyFunc entropy{};
  clock::NowFunc now{};  // the system clock when unset
  BackupStatus initial{};
};

class NativeBackups final : public Controller {
 public:
  explicit NativeBackups(Options options);

  // Without a running server the status is unavailable (no fault).
  errs::Result<BackupStatus> Status(const ctx::Context& c) override;
  errs::Result<BackupStatus> Create(const ctx::Context& c, const std::string& destination) override;
  errs::Result<BackupStatus> Select(const ctx::Context& c, const std::string& chosen) override;
  errs::Result<BackupStatus> Restore(const ctx::Context& c) override;
  errs::Result<void> Close(const ctx::Context& c) override;

 private:
  // Claims the one operation (backup.restart_required after a restore,
  // backup.busy while another runs), then finds the runtime and asks for
  // access; the claim is released again when either fails.
  errs::Result<std::shared_ptr<Runtime>> Begin(const ctx::Context& c);
  // Releases the claim, noting the operation's fault code (or none).
  void End(const errs::Error& fault);
  errs::Result<std::string> NewID(std::string_view prefix);
  BackupStatus Current() KV_REQUIRES(mu_);
  void Progress(std::string_view stage);

  const Options options_;
  sync::Mutex mu_;
  BackupStatus status_ KV_GUARDED_BY(mu_);
  std::optional<Staged> staged_ KV_GUARDED_BY(mu_);
  bool busy_ KV_GUARDED_BY(mu_) = false;
};

}  // namespace kalvento::nativebackups
