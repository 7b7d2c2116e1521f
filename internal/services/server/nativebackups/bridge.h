#pragma once

// The window binding of the backups ("Backups" of package "nativebackup"):
// the backup controller with the window's save and open dialogs and the
// program's quit. Its operations run under a context derived from the
// window's when the window starts, and end when it shuts down. A failure
// reaches the web application as a plain error whose text is the backup
// panel's fault code.

#include <functional>
#include <memory>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/protocols/window/server_window_options.h"
#include "internal/services/server/nativebackups/controller.h"

namespace kalvento::nativebackups {

// The file name the save dialog proposes and the one filter of both
// dialogs.
inline constexpr std::string_view kBackupFileName = "kalvento-backup.dump";
inline constexpr std::string_view kBackupFilterName = "Kalvento (*.dump)";
inline constexpr std::string_view kBackupFilterPattern = "*.dump";

struct BackupDialogs {
  // Absent: the window offers no such dialog (Create, Select answer
  // backup.failed).
  std::function<errs::Result<std::string>(const ctx::Context&)> save;
  std::function<errs::Result<std::string>(const ctx::Context&)> open;
  // Ends the program after a restore.
  std::function<void(const ctx::Context&)> quit;
};

class NativeBackupBridge final : public window::WindowBinding {
 public:
  NativeBackupBridge(std::shared_ptr<nativebackups::Controller> controller, BackupDialogs dialogs);

  std::string_view Package() const override { return "nativebackup"; }
  std::string_view Type() const override { return "Backups"; }

  // Takes a context derived from the window's, unless stopped already.
  void Start(const ctx::Context& window);
  // Ends the context for good; safe to call more than once.
  void Stop();

  errs::Result<nativebackups::BackupStatus> Status();
  // The save dialog, then the backup into the chosen file; a cancelled
  // dialog answers the status unchanged.
  errs::Result<nativebackups::BackupStatus> Create();
  // The open dialog, then the chosen file staged; a cancelled dialog
  // answers the status unchanged.
  errs::Result<nativebackups::BackupStatus> Select();
  errs::Result<nativebackups::BackupStatus> Restore();
  // Quits the program once a restore requires its restart.
  errs::Result<void> Close();

 private:
  // The bridge's context; backup.failed before the start and after the
  // stop.
  errs::Result<ctx::Context> Context();
  // A chosen path through the dialog (empty when cancelled), once the
  // administrator's access has been confirmed.
  errs::Result<std::string> Choose(
      const ctx::Context& c,
      const std::function<errs::Result<std::string>(const ctx::Context&)>& dialog);

  const std::shared_ptr<nativebackups::Controller> controller_;
  const BackupDialogs dialogs_;
  sync::Mutex mu_;
  ctx::Context context_ KV_GUARDED_BY(mu_);
  ctx::CancelFunc cancel_ KV_GUARDED_BY(mu_);
  bool started_ KV_GUARDED_BY(mu_) = false;
  bool stopped_ KV_GUARDED_BY(mu_) = false;
};

// The bridge as the web view reaches it: each operation answers the status
// as JSON (Close: null) or fails with the fault code.
window::BoundObject BoundNativeBackups(std::shared_ptr<NativeBackupBridge> bridge);

// Binds the bridge over the controller into the window's options: the
// dialogs with the backup file's name and filter, the start hook wrapped
// to give the bridge the window's context first, the shut-down hook wrapped
// to stop it first, and the bridge appended to the bound objects (as its
// type and as the web view's JSON form). Returns
// the bridge's stop.
std::function<void()> BindNativeBackups(window::ServerWindowOptions& options,
                                        std::shared_ptr<nativebackups::Controller> controller,
                                        const window::FileDialogFunc& save,
                                        const window::FileDialogFunc& open,
                                        std::function<void(const ctx::Context&)> quit);

}  // namespace kalvento::nativebackups
