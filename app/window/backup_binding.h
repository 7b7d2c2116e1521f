#pragma once

// The backups binding: the console's backup and restore panel reaches the
// backup bridge as window.kalvento.nativebackup.Backups. The bridge (the
// window binding of the backup controller) is built elsewhere; the window
// knows it only as this interface: its start from the window's context, its
// stop, and the five operations the page calls.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/window/window_options.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::app::window {

inline constexpr std::string_view kBackupFileName = "kalvento-backup.dump";
inline constexpr std::string_view kBackupFilterName = "Kalvento (*.dump)";
inline constexpr std::string_view kBackupFilterPattern = "*.dump";

// The dialogs the bridge is given: the chosen path (empty when cancelled);
// an absent function means the window offers no such dialog. Quit ends the
// program after a restore.
struct BackupDialogs {
  std::function<errs::Result<std::string>(const ctx::Context&)> Save{};
  std::function<errs::Result<std::string>(const ctx::Context&)> Open{};
  QuitFunc Quit{};
};

class BackupBridge {
 public:
  virtual ~BackupBridge() = default;
  // Takes a cancellable context derived from the window's, under its own
  // mutex and only while it has not been stopped.
  virtual void Startup(const ctx::Context& window) = 0;
  // Ends the bridge; may be called again.
  virtual void Stop() = 0;
  // Each answers the backup status as JSON, or fails with a fault code.
  virtual errs::Result<std::string> Close() = 0;
  virtual errs::Result<std::string> Create() = 0;
  virtual errs::Result<std::string> Restore() = 0;
  virtual errs::Result<std::string> Select() = 0;
  virtual errs::Result<std::string> Status() = 0;
};

// Builds the bridge over the server's backup controller with the dialogs.
using BackupBridgeFactory = std::function<std::shared_ptr<BackupBridge>(BackupDialogs)>;

// The bound object window.kalvento.nativebackup.Backups.
BoundObject BoundBackups(std::shared_ptr<BackupBridge> bridge);

// Builds the bridge with the save dialog proposing kBackupFileName and the
// open dialog (each only when given), both with the backup file filter, and
// `quit`; wraps the start hook (the bridge starts, then the previous hook)
// and the shut-down hook (the bridge stops, then the previous hook); adds
// Backups to the bound objects. Answers the bridge's stop.
std::function<void()> BindBackups(WindowOptions& options, const BackupBridgeFactory& bridge,
                                  SaveDialogFunc save, OpenDialogFunc open, QuitFunc quit);

}  // namespace kalvento::app::window
