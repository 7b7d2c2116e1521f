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

namespace kalvento::app::server {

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

// What the window is run with.
struct ServerWindowOptions {
  std::string title = "Kalvento Server";
  int width = 1400;
  int height = 900;
  int min_width = 1024;
  int min_height = 700;
  std::uint8_t background[4] = {40, 55, 77, 255};
  std::string about_title = "Kalvento Server";
  std::string about_message = "Apothekensoftware";
  // The asset-server handler: every request of the web view.
  httpx::Handler handler;
  logx::Logger logger;
  // Hooks the window calls with its context.
  std::function<void(const ctx::Context&)> on_startup;
  std::function<void(const ctx::Context&)> on_shutdown;
  // True keeps the window open; absent closes it.
  std::function<bool(const ctx::Context&)> on_before_close;
  // In binding order.
  std::vector<std::shared_ptr<WindowBinding>> bound;
};

}  // namespace kalvento::app::server
