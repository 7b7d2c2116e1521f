#pragma once

// The server connection file, saved from the window: the console hands the
// document's text to the bound object, which checks it, asks the
// administrator for a destination with the save dialog and writes the file
// atomically. One save at a time; unusable before the window starts and
// after it shuts down.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/protocols/window/window_options.h"

namespace kalvento::connectionfiles {

inline constexpr std::string_view kConnectionFileName = "kalvento-server-connection.json";

// request.invalid_parameter unless the text is a server connection document
// at that time.
errs::Result<void> ValidateServerConnectionFile(std::string_view text, clock::Instant now);
// Checks again, then writes the text through the atomic writer; an ended
// context or a failed write is internal.unavailable.
errs::Result<void> SaveServerConnectionFile(const ctx::Context& c, const std::string& path,
                                            std::string_view text, clock::Instant now);
// What the page sees: the four codes it knows as plain texts, anything else
// as "internal.unavailable"; no error stays none.
errs::Error ServerConnectionFileError(const errs::Error& err);

class ConnectionFileController {
 public:
  // The save dialog: the chosen path, empty when cancelled.
  using SelectPath = std::function<errs::Result<std::string>(const ctx::Context&)>;

  ConnectionFileController(clock::NowFunc now, SelectPath select_path);

  // Takes a context derived from the window's (once, until closed).
  void Startup(const ctx::Context& window);
  // Unusable from now on; the window's derived context is cancelled.
  void Close();
  // True when the administrator cancelled the dialog.
  errs::Result<bool> Save(std::string_view text);

 private:
  // The derived context while the window lives, else none.
  std::optional<ctx::Context> Live() const KV_REQUIRES(mu_);

  const clock::NowFunc now_;
  const SelectPath select_path_;
  sync::Mutex mu_;
  std::optional<std::pair<ctx::Context, ctx::CancelFunc>> window_ KV_GUARDED_BY(mu_);
  bool busy_ KV_GUARDED_BY(mu_) = false;
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

// The bound object window.kalvento.nativeconnection.ConnectionFiles.
class ConnectionFiles {
 public:
  struct SaveResult {
    bool canceled = false;
  };

  explicit ConnectionFiles(std::shared_ptr<ConnectionFileController> controller)
      : controller_(std::move(controller)) {}

  // Errors are plain texts that are fault codes.
  errs::Result<SaveResult> SaveConnectionFile(std::string_view text);

 private:
  std::shared_ptr<ConnectionFileController> controller_;
};

window::BoundObject BoundConnectionFiles(std::shared_ptr<ConnectionFiles> files);

// Adds ConnectionFiles to the options' bound objects with a controller over
// the shell's save dialog, and wraps the start hook (the controller starts
// first) and the shut-down hook (it closes first). The stop function closes
// it too and may be called again.
std::function<void()> BindConnectionFiles(window::WindowOptions& options,
                                          window::SaveDialogFunc save, clock::NowFunc now);

}  // namespace kalvento::connectionfiles
