#pragma once

// What the server window is run with: its look, the asset-server handler,
// the hooks it calls with its context, the objects bound for the web
// application and the file dialogs those may open.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/protocols/window/window_options.h"

namespace kalvento::window {

// An object bound to the window, which the web application reaches by its
// package and type name.
class WindowBinding {
 public:
  virtual ~WindowBinding() = default;
  virtual std::string_view Package() const = 0;
  virtual std::string_view Type() const = 0;
};

// A native file dialog: the proposed file name (save dialogs only) and one
// file filter.
struct FileDialogOptions {
  std::string default_file_name;
  std::string filter_display_name;
  std::string filter_pattern;
};
// The chosen path; empty when the user cancelled.
using FileDialogFunc =
    std::function<errs::Result<std::string>(const ctx::Context&, const FileDialogOptions&)>;

// What the window is run with: the window's options, and the bound objects
// as their own types for callers inside the program (the tests call them
// directly; the web view calls the JSON forms in `bind`).
struct ServerWindowOptions : WindowOptions {
  // In binding order.
  std::vector<std::shared_ptr<WindowBinding>> bound{};
};

}  // namespace kalvento::window
