#include "internal/services/server/connectionfiles/connection_files.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/protocols/window/native_selected_file.h"
#include "internal/services/bootstrap/connection_document.h"

namespace kalvento::connectionfiles {

using window::BoundObject;
using window::ChunkWriter;
using window::FileFilter;
using window::SaveDialogFunc;
using window::SaveDialogOptions;
using window::StringArgument;
using window::WindowOptions;
using window::WriteNativeSelectedFile;
namespace {

errs::Error Unavailable() { return apperr::New("internal.unavailable"); }

}  // namespace

errs::Result<void> ValidateServerConnectionFile(std::string_view text, clock::Instant now) {
  if (!bootstrap::ParseServerConnection(text, now)) {
    return errs::Fail(apperr::New("request.invalid_parameter"));
  }
  return {};
}

errs::Result<void> SaveServerConnectionFile(const ctx::Context& c, const std::string& path,
                                            std::string_view text, clock::Instant now) {
  KV_TRY(ValidateServerConnectionFile(text, now));
  if (c.Done()) return errs::Fail(Unavailable());
  auto written =
      WriteNativeSelectedFile(c, path, [text](const ChunkWriter& write) { return write(text); });
  if (!written) return errs::Fail(apperr::New("internal.unavailable").Wrap(written.error()));
  return {};
}

errs::Error ServerConnectionFileError(const errs::Error& err) {
  if (!err) return {};
  const std::optional<apperr::Error> fault = apperr::From(err);
  if (fault) {
    for (const char* known : {"resource.locked", "resource.conflict", "internal.unavailable",
                              "request.invalid_parameter"}) {
      if (fault->code().String() == known) return errs::New(known);
    }
  }
  return errs::New("internal.unavailable");
}

ConnectionFileController::ConnectionFileController(clock::NowFunc now, SelectPath select_path)
    : now_(std::move(now)), select_path_(std::move(select_path)) {}

void ConnectionFileController::Startup(const ctx::Context& window) {
  sync::MutexLock lock(mu_);
  if (closed_ || window_) return;
  window_ = ctx::WithCancel(window);
}

void ConnectionFileController::Close() {
  sync::MutexLock lock(mu_);
  closed_ = true;
  if (window_) window_->second();
}

std::optional<ctx::Context> ConnectionFileController::Live() const {
  if (closed_ || !window_ || window_->first.Done()) return std::nullopt;
  return window_->first;
}

errs::Result<bool> ConnectionFileController::Save(std::string_view text) {
  ctx::Context c;
  {
    sync::MutexLock lock(mu_);
    const std::optional<ctx::Context> live = Live();
    if (!live || !now_ || !select_path_) return errs::Fail(Unavailable());
    if (busy_) return errs::Fail(apperr::New("resource.locked"));
    busy_ = true;
    c = *live;
  }
  struct Idle {
    ConnectionFileController& controller;
    ~Idle() {
      sync::MutexLock lock(controller.mu_);
      controller.busy_ = false;
    }
  } idle{*this};

  KV_TRY(ValidateServerConnectionFile(text, now_()));
  if (c.Done()) return errs::Fail(Unavailable());
  // The dialog is open without the lock: a second save meanwhile is refused
  // as busy, not made to wait.
  auto path = select_path_(c);
  if (!path || c.Done()) return errs::Fail(Unavailable());
  if (path->empty()) return true;
  KV_TRY(SaveServerConnectionFile(c, *path, text, now_()));
  return false;
}

errs::Result<ConnectionFiles::SaveResult> ConnectionFiles::SaveConnectionFile(
    std::string_view text) {
  auto canceled = controller_->Save(text);
  if (!canceled) return errs::Fail(ServerConnectionFileError(canceled.error()));
  return SaveResult{.canceled = *canceled};
}

BoundObject BoundConnectionFiles(std::shared_ptr<ConnectionFiles> files) {
  return BoundObject{
      .package = "nativeconnection",
      .type = "ConnectionFiles",
      .methods = {{"SaveConnectionFile",
                   [files](const jsonx::Value::Array& args) -> errs::Result<std::string> {
                     auto text = StringArgument(args, 0);
                     if (!text) return errs::Fail(ServerConnectionFileError(text.error()));
                     KV_ASSIGN_OR_RETURN(const ConnectionFiles::SaveResult saved,
                                         files->SaveConnectionFile(*text));
                     jsonx::Writer w;
                     w.BeginObject().Key("canceled").Bool(saved.canceled).EndObject();
                     return std::move(w).Finish();
                   }}},
  };
}

std::function<void()> BindConnectionFiles(WindowOptions& options, SaveDialogFunc save,
                                          clock::NowFunc now) {
  ConnectionFileController::SelectPath select;
  if (save) {
    select = [save = std::move(save)](const ctx::Context& c) {
      return save(c, SaveDialogOptions{
                         .default_filename = std::string(kConnectionFileName),
                         .filters = {FileFilter{.display_name = "JSON", .pattern = "*.json"}},
                     });
    };
  }
  auto controller = std::make_shared<ConnectionFileController>(std::move(now), std::move(select));
  options.bind.push_back(BoundConnectionFiles(std::make_shared<ConnectionFiles>(controller)));
  options.on_startup = [controller,
                        previous = std::move(options.on_startup)](const ctx::Context& c) {
    controller->Startup(c);
    if (previous) previous(c);
  };
  options.on_shutdown = [controller,
                         previous = std::move(options.on_shutdown)](const ctx::Context& c) {
    controller->Close();
    if (previous) previous(c);
  };
  return [controller] { controller->Close(); };
}

}  // namespace kalvento::connectionfiles
