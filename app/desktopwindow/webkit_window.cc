#include "app/desktopwindow/webkit_window.h"

#include <string>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::app::desktopwindow {
namespace {

class WebViewFileDialog final : public nativesetup::FileDialog {
 public:
  explicit WebViewFileDialog(webview::WebViewWindow& view) : view_(view) {}

  errs::Result<std::optional<std::string>> OpenFile(
      const ctx::Context& c, std::string_view title,
      const nativesetup::FileFilter& filter) override {
    window::OpenDialogOptions options;
    options.title = std::string(title);
    options.filters.push_back({.display_name = filter.display_name, .pattern = filter.pattern});
    KV_ASSIGN_OR_RETURN(std::string path, view_.OpenFileDialog(c, options));
    if (path.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(path));
  }

 private:
  webview::WebViewWindow& view_;
};

}  // namespace

window::BoundObject SetupFilesObject(std::shared_ptr<nativesetup::SetupFiles> files,
                                     ctx::Context c) {
  window::BoundMethod choose{
      .name = "ChooseSetupFile",
      .call = [files = std::move(files),
               c = std::move(c)](const jsonx::Value::Array& args) -> errs::Result<std::string> {
        if (!args.empty()) return errs::Fail(apperr::New("request.invalid_parameter"));
        KV_ASSIGN_OR_RETURN(const nativesetup::SetupFileChoice choice, files->ChooseSetupFile(c));
        return jsonx::Encode(choice);
      }};
  return window::BoundObject{.package = "nativesetup", .type = "SetupFiles", .methods = {choose}};
}

errs::Result<void> WebKitDesktopWindow::Run(const desktop::WindowOptions& options,
                                            httpx::Handler handler) {
  window::WindowOptions shown;
  shown.title = options.title;
  shown.about_title = options.title;
  shown.width = options.width;
  shown.height = options.height;
  shown.min_width = options.min_width;
  shown.min_height = options.min_height;
  shown.handler = std::move(handler);
  // A dialog still open when the window goes ends with the window.
  auto [life, end_life] = ctx::WithCancel(ctx::Background());
  if (options.setup_files != nullptr) {
    shown.bind.push_back(SetupFilesObject(options.setup_files, life));
  }
  shown.on_shutdown = [end_life, files = options.setup_files](const ctx::Context&) {
    if (files != nullptr) files->Stop();
    end_life();
  };
  errs::Result<void> ran = view_.Run(std::move(shown));
  end_life();
  return ran;
}

std::shared_ptr<nativesetup::FileDialog> WebKitDesktopWindow::Dialog() {
  return std::make_shared<WebViewFileDialog>(view_);
}

}  // namespace kalvento::app::desktopwindow
