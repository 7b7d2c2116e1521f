#pragma once

// A window shell with a web view, as the server program uses it: run with
// options until the window has closed, quit, send events to the page, and
// the dialogs. Every operation but Run may be called from any task; the
// dialogs block their caller (never the window) until the user has chosen
// or the context ends.

#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/window/window_options.h"

namespace kalvento::window {

class Shell {
 public:
  virtual ~Shell() = default;
  virtual errs::Result<void> Run(WindowOptions options) = 0;
  // Closes the window without asking; nothing once it has closed.
  virtual void Quit(const ctx::Context& c) = 0;
  virtual void Emit(const ctx::Context& c, std::string_view name, const std::string& value) = 0;
  virtual errs::Result<std::string> MessageDialog(const ctx::Context& c,
                                                  const MessageDialogOptions& options) = 0;
  virtual errs::Result<std::string> SaveFileDialog(const ctx::Context& c,
                                                   const SaveDialogOptions& options) = 0;
  virtual errs::Result<std::string> OpenFileDialog(const ctx::Context& c,
                                                   const OpenDialogOptions& options) = 0;
};

}  // namespace kalvento::window
