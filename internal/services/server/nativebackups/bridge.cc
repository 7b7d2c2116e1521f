#include "internal/services/server/nativebackups/bridge.h"

#include <string>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::nativebackups {
namespace {

// What the web application sees of a failure.
errs::Error PlainFault(const errs::Error& err) {
  return errs::New(std::string(nativebackups::BackupFaultCode(err)));
}

template <class T>
errs::Result<T> Plain(errs::Result<T> result) {
  if (!result) return errs::Fail(PlainFault(result.error()));
  return result;
}

}  // namespace

NativeBackupBridge::NativeBackupBridge(std::shared_ptr<nativebackups::Controller> controller,
                                       BackupDialogs dialogs)
    : controller_(std::move(controller)), dialogs_(std::move(dialogs)) {}

void NativeBackupBridge::Start(const ctx::Context& window) {
  sync::MutexLock lock(mu_);
  if (stopped_ || started_) return;
  std::tie(context_, cancel_) = ctx::WithCancel(window);
  started_ = true;
}

void NativeBackupBridge::Stop() {
  sync::MutexLock lock(mu_);
  stopped_ = true;
  if (cancel_) cancel_();
}

errs::Result<ctx::Context> NativeBackupBridge::Context() {
  sync::MutexLock lock(mu_);
  if (!started_ || stopped_ || controller_ == nullptr) {
    return errs::Fail(apperr::New("backup.failed"));
  }
  return context_;
}

errs::Result<std::string> NativeBackupBridge::Choose(
    const ctx::Context& c,
    const std::function<errs::Result<std::string>(const ctx::Context&)>& dialog) {
  if (!dialog) return errs::Fail(apperr::New("backup.failed"));
  // Nobody is shown a dialog who may not use it.
  KV_TRY(controller_->Status(c));
  errs::Result<std::string> chosen = dialog(c);
  if (!chosen || c.Err()) return errs::Fail(apperr::New("backup.failed"));
  return chosen;
}

errs::Result<nativebackups::BackupStatus> NativeBackupBridge::Status() {
  return Plain([&]() -> errs::Result<nativebackups::BackupStatus> {
    KV_ASSIGN_OR_RETURN(const ctx::Context c, Context());
    return controller_->Status(c);
  }());
}

errs::Result<nativebackups::BackupStatus> NativeBackupBridge::Create() {
  return Plain([&]() -> errs::Result<nativebackups::BackupStatus> {
    KV_ASSIGN_OR_RETURN(const ctx::Context c, Context());
    KV_ASSIGN_OR_RETURN(const std::string path, Choose(c, dialogs_.save));
    if (path.empty()) return controller_->Status(c);
    return controller_->Create(c, path);
  }());
}

errs::Result<nativebackups::BackupStatus> NativeBackupBridge::Select() {
  return Plain([&]() -> errs::Result<nativebackups::BackupStatus> {
    KV_ASSIGN_OR_RETURN(const ctx::Context c, Context());
    KV_ASSIGN_OR_RETURN(const std::string path, Choose(c, dialogs_.open));
    if (path.empty()) return controller_->Status(c);
    return controller_->Select(c, path);
  }());
}

errs::Result<nativebackups::BackupStatus> NativeBackupBridge::Restore() {
  return Plain([&]() -> errs::Result<nativebackups::BackupStatus> {
    KV_ASSIGN_OR_RETURN(const ctx::Context c, Context());
    return controller_->Restore(c);
  }());
}

errs::Result<void> NativeBackupBridge::Close() {
  return Plain([&]() -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const ctx::Context c, Context());
    KV_TRY(controller_->Close(c));
    if (!dialogs_.quit) return errs::Fail(apperr::New("backup.failed"));
    dialogs_.quit(c);
    return {};
  }());
}

window::BoundObject BoundNativeBackups(std::shared_ptr<NativeBackupBridge> bridge) {
  using Operation = errs::Result<nativebackups::BackupStatus> (NativeBackupBridge::*)();
  const auto status = [bridge](Operation op) {
    return [bridge, op](const jsonx::Value::Array&) -> errs::Result<std::string> {
      KV_ASSIGN_OR_RETURN(const nativebackups::BackupStatus answer, ((*bridge).*op)());
      return jsonx::Encode(answer);
    };
  };
  return window::BoundObject{
      .package = "nativebackup",
      .type = "Backups",
      .methods = {{.name = "Close",
                   .call = [bridge](const jsonx::Value::Array&) -> errs::Result<std::string> {
                     KV_TRY(bridge->Close());
                     return std::string("null");
                   }},
                  {.name = "Create", .call = status(&NativeBackupBridge::Create)},
                  {.name = "Restore", .call = status(&NativeBackupBridge::Restore)},
                  {.name = "Select", .call = status(&NativeBackupBridge::Select)},
                  {.name = "Status", .call = status(&NativeBackupBridge::Status)}},
  };
}

std::function<void()> BindNativeBackups(window::ServerWindowOptions& options,
                                        std::shared_ptr<nativebackups::Controller> controller,
                                        const window::FileDialogFunc& save,
                                        const window::FileDialogFunc& open,
                                        std::function<void(const ctx::Context&)> quit) {
  BackupDialogs dialogs;
  if (save) {
    dialogs.save = [save](const ctx::Context& c) {
      return save(c, {.default_file_name = std::string(kBackupFileName),
                      .filter_display_name = std::string(kBackupFilterName),
                      .filter_pattern = std::string(kBackupFilterPattern)});
    };
  }
  if (open) {
    dialogs.open = [open](const ctx::Context& c) {
      return open(c, {.default_file_name = "",
                      .filter_display_name = std::string(kBackupFilterName),
                      .filter_pattern = std::string(kBackupFilterPattern)});
    };
  }
  dialogs.quit = std::move(quit);
  auto bridge = std::make_shared<NativeBackupBridge>(std::move(controller), std::move(dialogs));
  options.on_startup = [bridge, previous = std::move(options.on_startup)](const ctx::Context& c) {
    bridge->Start(c);
    if (previous) previous(c);
  };
  options.on_shutdown = [bridge, previous = std::move(options.on_shutdown)](const ctx::Context& c) {
    bridge->Stop();
    if (previous) previous(c);
  };
  options.bound.push_back(bridge);
  options.bind.push_back(BoundNativeBackups(bridge));
  return [bridge] { bridge->Stop(); };
}

}  // namespace kalvento::nativebackups
