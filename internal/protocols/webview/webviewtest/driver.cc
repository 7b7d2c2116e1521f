#include "internal/protocols/webview/webviewtest/driver.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "internal/platform/sync/sync.h"

namespace kalvento::webview::webviewtest {
namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// One answer from the window's task, waited for by the driving task.
class Pending {
 public:
  void Set(errs::Result<std::string> result) {
    sync::MutexLock lock(mu_);
    if (result_) return;
    result_ = std::move(result);
    done_.NotifyAll();
  }
  errs::Result<std::string> Wait(const ctx::Context& c) {
    ctx::StopFunc stop = ctx::AfterFunc(c, [this, c] { Set(errs::Fail(c.Err())); });
    errs::Result<std::string> result = [&] {
      sync::MutexLock lock(mu_);
      done_.Wait(lock, [&]() KV_REQUIRES(mu_) { return result_.has_value(); });
      return *result_;
    }();
    stop();
    return result;
  }

 private:
  sync::Mutex mu_;
  sync::CondVar done_;
  std::optional<errs::Result<std::string>> result_ KV_GUARDED_BY(mu_);
};

const errs::Error kErrNoWindow = errs::New("webviewtest: the window does not run");

errs::Result<std::string> OnWindow(
    WebViewWindow& window, const ctx::Context& c,
    std::function<void(WebKitWebView*, const std::shared_ptr<Pending>&)> start) {
  auto pending = std::make_shared<Pending>();
  if (!window.OnWindowTask([pending, start = std::move(start)](WebKitWebView* view, GtkWindow*) {
        start(view, pending);
      })) {
    return errs::Fail(kErrNoWindow);
  }
  return pending->Wait(c);
}

}  // namespace

errs::Result<void> UseFixtureDisplay() {
  const char* dir = std::getenv("KALVENTO_TEST_XVFB_DIR");
  if (dir == nullptr || *dir == '\0') {
    return errs::Fail(errs::New("webviewtest: no display fixture (KALVENTO_TEST_XVFB_DIR)"));
  }
  const std::string display = FirstLine(std::string(dir) + "/display");
  if (display.empty()) return errs::Fail(errs::New("webviewtest: the fixture has no display"));
  ::setenv("DISPLAY", (":" + display).c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  // No accessibility bus or session services in the test machine.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  if (FirstLine(std::string(dir) + "/sandbox") == "off") {
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    std::fprintf(stderr,
                 "webviewtest: the web process's sandbox cannot start in this machine (no user "
                 "namespaces); this test runs the web view without it\n");
  }
  return {};
}

std::string ScreenshotPath(std::string_view name) {
  const char* dir = std::getenv("KALVENTO_TEST_SCREENSHOTS");
  std::string folder = dir != nullptr && *dir != '\0' ? dir : "screenshots";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder + "/" + std::string(name);
}

errs::Result<std::string> Driver::Evaluate(const ctx::Context& c, const std::string& body) {
  return OnWindow(window_, c, [body](WebKitWebView* view, const std::shared_ptr<Pending>& pending) {
    auto* boxed = new std::shared_ptr<Pending>(pending);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Pending>> target(
              static_cast<std::shared_ptr<Pending>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            (*target)->Set(errs::Fail(errs::New(error != nullptr ? error->message : "failed")));
            g_clear_error(&error);
            return;
          }
          std::string json = "undefined";
          if (!jsc_value_is_undefined(value)) {
            if (char* text = jsc_value_to_json(value, 0)) {
              json = text;
              g_free(text);
            }
          }
          g_object_unref(value);
          (*target)->Set(std::move(json));
        },
        boxed);
  });
}

errs::Result<void> Driver::WaitUntil(const ctx::Context& c, const std::string& body) {
  errs::Error last;
  while (!c.Done()) {
    auto answer = Evaluate(c, body);
    if (answer && *answer == "true") return {};
    if (!answer) last = answer.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return errs::Fail(last ? errs::Errorf("%w (last failure: %v)", c.Err(), last) : c.Err());
}

errs::Result<void> Driver::AtRest(const ctx::Context& c) {
  KV_TRY(Evaluate(c,
                  "await document.fonts.ready;"
                  "await Promise.all(document.getAnimations()"
                  ".filter((a) => a.effect?.getTiming().iterations !== Infinity)"
                  ".map((a) => a.finished.catch(() => {})));"
                  "await new Promise((r) => requestAnimationFrame(() => "
                  "requestAnimationFrame(r)));"));
  return {};
}

errs::Result<void> Driver::Snapshot(const ctx::Context& c, const std::string& path) {
  auto written =
      OnWindow(window_, c, [path](WebKitWebView* view, const std::shared_ptr<Pending>& pending) {
        struct Target {
          std::shared_ptr<Pending> pending;
          std::string path;
        };
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Target> target(static_cast<Target*>(data));
              GError* error = nullptr;
              cairo_surface_t* surface =
                  webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
              if (surface == nullptr) {
                target->pending->Set(
                    errs::Fail(errs::New(error != nullptr ? error->message : "no snapshot")));
                g_clear_error(&error);
                return;
              }
              const cairo_status_t status =
                  cairo_surface_write_to_png(surface, target->path.c_str());
              cairo_surface_destroy(surface);
              if (status != CAIRO_STATUS_SUCCESS) {
                target->pending->Set(errs::Fail(errs::New(cairo_status_to_string(status))));
                return;
              }
              target->pending->Set(std::string());
            },
            new Target{pending, path});
      });
  if (!written) return errs::Fail(written.error());
  return {};
}

errs::Result<std::string> Driver::Address(const ctx::Context& c) {
  return OnWindow(window_, c, [](WebKitWebView* view, const std::shared_ptr<Pending>& pending) {
    const char* uri = webkit_web_view_get_uri(view);
    pending->Set(std::string(uri != nullptr ? uri : ""));
  });
}

}  // namespace kalvento::webview::webviewtest
