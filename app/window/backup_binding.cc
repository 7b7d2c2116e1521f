#include "app/window/backup_binding.h"

#include <utility>

namespace kalvento::app::window {
namespace {

std::vector<FileFilter> BackupFilters() {
  return {FileFilter{.display_name = std::string(kBackupFilterName),
                     .pattern = std::string(kBackupFilterPattern)}};
}

BoundMethod Operation(std::string name, std::shared_ptr<BackupBridge> bridge,
                      errs::Result<std::string> (BackupBridge::*op)()) {
  return BoundMethod{.name = std::move(name),
                     .call = [bridge = std::move(bridge), op](const jsonx::Value::Array&) {
                       return ((*bridge).*op)();
                     }};
}

}  // namespace

BoundObject BoundBackups(std::shared_ptr<BackupBridge> bridge) {
  return BoundObject{
      .package = "nativebackup",
      .type = "Backups",
      .methods = {Operation("Close", bridge, &BackupBridge::Close),
                  Operation("Create", bridge, &BackupBridge::Create),
                  Operation("Restore", bridge, &BackupBridge::Restore),
                  Operation("Select", bridge, &BackupBridge::Select),
                  Operation("Status", bridge, &BackupBridge::Status)},
  };
}

std::function<void()> BindBackups(WindowOptions& options, const BackupBridgeFactory& bridge,
                                  SaveDialogFunc save, OpenDialogFunc open, QuitFunc quit) {
  BackupDialogs dialogs{.Quit = std::move(quit)};
  if (save) {
    dialogs.Save = [save = std::move(save)](const ctx::Context& c) {
      return save(c, SaveDialogOptions{.default_filename = std::string(kBackupFileName),
                                       .filters = BackupFilters()});
    };
  }
  if (open) {
    dialogs.Open = [open = std::move(open)](const ctx::Context& c) {
      return open(c, OpenDialogOptions{.filters = BackupFilters()});
    };
  }
  std::shared_ptr<BackupBridge> built = bridge(std::move(dialogs));
  options.on_startup = [built, previous = std::move(options.on_startup)](const ctx::Context& c) {
    built->Startup(c);
    if (previous) previous(c);
  };
  options.on_shutdown = [built, previous = std::move(options.on_shutdown)](const ctx::Context& c) {
    built->Stop();
    if (previous) previous(c);
  };
  options.bind.push_back(BoundBackups(built));
  return [built] { built->Stop(); };
}

}  // namespace kalvento::app::window
