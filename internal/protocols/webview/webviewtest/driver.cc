#include "internal/protocols/webview/webviewtest/driver.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// One answer from the window's task, waited for by the driving task. The
// task's work may borrow the driving task's frame, so it starts only while
// the driving task still waits, and a wait ended by its context returns
// only once work already started has left that frame.
class Pending {
 public:
  void Set(errs::Result<std::string> result) {
    sync::MutexLock lock(mu_);
    if (result_) return;
    result_ = std::move(result);
    done_.NotifyAll();
  }
  // Whether the work may start (the driving task still waits); when true,
  // Ended follows once the work has returned.
  bool Start() {
    sync::MutexLock lock(mu_);
    if (left_) return false;
    working_ = true;
    return true;
  }
  void Ended() {
    sync::MutexLock lock(mu_);
    working_ = false;
    done_.NotifyAll();
  }
  errs::Result<std::string> Wait(const ctx::Context& c) {
    ctx::StopFunc stop = ctx::AfterFunc(c, [this, c] { Set(errs::Fail(c.Err())); });
    errs::Result<std::string> result = [&] {
      sync::MutexLock lock(mu_);
      done_.Wait(lock, [&]() KV_REQUIRES(mu_) { return result_.has_value(); });
      left_ = true;
      // Bounded: work that runs a dialog of its own (a nested main loop)
      // would hold a failed test open until nobody answers it.
      done_.WaitFor(lock, std::chrono::seconds(30), [&]() KV_REQUIRES(mu_) { return !working_; });
      return *result_;
    }();
    stop();
    return result;
  }

 private:
  sync::Mutex mu_;
  sync::CondVar done_;
  std::optional<errs::Result<std::string>> result_ KV_GUARDED_BY(mu_);
  bool left_ KV_GUARDED_BY(mu_) = false;
  bool working_ KV_GUARDED_BY(mu_) = false;
};

const errs::Error kErrNoWindow = errs::New("webviewtest: the window does not run");

errs::Result<std::string> OnWindow(
    WebViewWindow& window, const ctx::Context& c,
    std::function<void(WebKitWebView*, const std::shared_ptr<Pending>&)> start) {
  auto pending = std::make_shared<Pending>();
  if (!window.OnWindowTask([pending, start = std::move(start)](WebKitWebView* view, GtkWindow*) {
        if (!pending->Start()) return;
        start(view, pending);
        pending->Ended();
      })) {
    return errs::Fail(kErrNoWindow);
  }
  return pending->Wait(c);
}

// The shown file dialog of the window's task, or null.
GtkFileChooser* ShownFileChooser() {
  GtkFileChooser* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr && found == nullptr; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_FILE_CHOOSER(l->data);
    }
  }
  g_list_free(all);
  return found;
}

// The path bar under a widget, or null.
GtkWidget* PathBarUnder(GtkWidget* widget) {
  if (g_strcmp0(G_OBJECT_TYPE_NAME(widget), "GtkPathBar") == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    found = PathBarUnder(GTK_WIDGET(l->data));
  }
  g_list_free(children);
  return found;
}

// Whether the chooser's path bar is at rest. The bar asks the file system
// for its home and desktop buttons' icons in the background, and the toolkit
// frees a button whose question is still out when the bar is rebuilt, then
// aborts on the late answer. So a dialog is touched only once its bar holds
// its buttons and each of those icons has come.
bool PathBarSettled(GtkFileChooser* chooser) {
  GtkWidget* bar = PathBarUnder(GTK_WIDGET(chooser));
  if (bar == nullptr) return true;
  bool any = false;
  bool settled = true;
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* l = children; l != nullptr; l = l->next) {
    if (!GTK_IS_TOGGLE_BUTTON(l->data)) continue;
    any = true;
    // Only the home and desktop buttons show an icon beside their name.
    GtkWidget* inner = gtk_bin_get_child(GTK_BIN(l->data));
    if (inner == nullptr || !GTK_IS_BOX(inner)) continue;
    GList* parts = gtk_container_get_children(GTK_CONTAINER(inner));
    for (GList* p = parts; p != nullptr; p = p->next) {
      if (GTK_IS_IMAGE(p->data) &&
          gtk_image_get_storage_type(GTK_IMAGE(p->data)) == GTK_IMAGE_EMPTY) {
        settled = false;
      }
    }
    g_list_free(parts);
  }
  g_list_free(children);
  return any && settled;
}

// The texts of the labels and buttons under a widget, in tree order.
void CollectTexts(GtkWidget* widget, std::string& out) {
  const char* text = nullptr;
  if (GTK_IS_LABEL(widget)) text = gtk_label_get_text(GTK_LABEL(widget));
  if (text != nullptr && *text != '\0' && gtk_widget_get_visible(widget)) {
    if (!out.empty()) out += "|";
    out += text;
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l != nullptr; l = l->next) CollectTexts(GTK_WIDGET(l->data), out);
    g_list_free(children);
  }
}

// Whether the chooser's folder bar shows `folder` as its current one: its
// pressed button is named as the folder. The dialog takes a new folder
// before its bar has been built for it.
bool BarShows(GtkFileChooser* chooser, const std::string& folder) {
  GtkWidget* bar = PathBarUnder(GTK_WIDGET(chooser));
  if (bar == nullptr) return true;
  const std::string name = std::filesystem::path(folder).filename().string();
  bool shown = false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* l = children; l != nullptr && !shown; l = l->next) {
    if (!GTK_IS_TOGGLE_BUTTON(l->data) ||
        !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(l->data))) {
      continue;
    }
    std::string texts;
    CollectTexts(GTK_WIDGET(l->data), texts);
    shown = texts == name;
  }
  g_list_free(children);
  return shown;
}

// Runs `step` on the window's task until it answers a value (polling while
// it answers nothing).
errs::Result<std::string> UntilAnswered(WebViewWindow& window, const ctx::Context& c,
                                        const std::function<std::optional<std::string>()>& step) {
  while (!c.Done()) {
    auto answer = OnWindow(window, c, [step](WebKitWebView*, const std::shared_ptr<Pending>& p) {
      p->Set(step().value_or("\x01"));
    });
    if (!answer) return answer;
    if (*answer != "\x01") return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return errs::Fail(c.Err());
}

std::string Owned(char* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// Chooses `path` in the shown file dialog and presses its accept button, in
// steps on the window's task, each once the dialog's folder bar is at rest.
// The folder changes only when the dialog shows another one, and then once:
// every change rebuilds the folder bar, and the toolkit frees a rebuilt
// button whose icon it is still asking for, then aborts on the late answer
// (an icon is asked for again whenever the dialog's style changes, so a
// shown icon does not mean none is on its way). Selecting a file of the
// folder shown, or typing a name, keeps the bar's buttons. A dialog gone
// ends the steps.
errs::Result<void> ChooseInShownDialog(WebViewWindow& window, const ctx::Context& c,
                                       const std::string& path) {
  const std::filesystem::path chosen(path);
  const std::string folder = chosen.parent_path().string();
  const std::string name = chosen.filename().string();
  const auto step = [&](const std::function<bool(GtkFileChooser*)>& on) {
    return UntilAnswered(window, c, [&]() -> std::optional<std::string> {
      GtkFileChooser* chooser = ShownFileChooser();
      if (chooser == nullptr) return std::string();
      if (PathBarSettled(chooser) && on(chooser)) return std::string();
      return std::nullopt;
    });
  };
  // Shown, and showing its first folder.
  KV_TRY(UntilAnswered(window, c, [&]() -> std::optional<std::string> {
    GtkFileChooser* chooser = ShownFileChooser();
    if (chooser == nullptr || !PathBarSettled(chooser)) return std::nullopt;
    if (Owned(gtk_file_chooser_get_current_folder(chooser)).empty()) return std::nullopt;
    return std::string();
  }));
  bool asked = false;
  KV_TRY(step([&](GtkFileChooser* chooser) {
    if (Owned(gtk_file_chooser_get_current_folder(chooser)) == folder) {
      return BarShows(chooser, folder);
    }
    if (!asked) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    asked = true;
    return false;
  }));
  const auto name_it = [&](GtkFileChooser* chooser) {
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_current_name(chooser, name.c_str());
    } else {
      gtk_file_chooser_select_filename(chooser, path.c_str());
    }
  };
  KV_TRY(step([&](GtkFileChooser* chooser) {
    name_it(chooser);
    return true;
  }));
  // Accepted once the dialog itself answers the file; a selection made
  // while the folder still loaded is made again now and then, which keeps
  // the bar as it is.
  int polls = 0;
  KV_TRY(step([&](GtkFileChooser* chooser) {
    if (Owned(gtk_file_chooser_get_filename(chooser)) != path) {
      if (++polls % 40 == 0) name_it(chooser);
      return false;
    }
    gtk_button_clicked(
        GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT)));
    return true;
  }));
  return {};
}

}  // namespace

bool OnFileChooser(WebViewWindow& window, const ctx::Context& c,
                   std::function<bool(_GtkFileChooserDialog*)> act) {
  return UntilAnswered(window, c,
                       [&]() -> std::optional<std::string> {
                         GtkFileChooser* chooser = ShownFileChooser();
                         if (chooser == nullptr || !PathBarSettled(chooser)) return std::nullopt;
                         if (!act(GTK_FILE_CHOOSER_DIALOG(chooser))) return std::nullopt;
                         return std::string();
                       })
      .has_value();
}

bool ChooseFile(WebViewWindow& window, const ctx::Context& c, const std::string& path) {
  return ChooseInShownDialog(window, c, path).has_value();
}

errs::Result<void> TileSnapshots(const std::vector<std::string>& images, int columns, double scale,
                                 const std::string& out) {
  if (images.empty() || columns < 1 || scale <= 0) {
    return errs::Fail(errs::New("webviewtest: nothing to tile"));
  }
  std::vector<cairo_surface_t*> loaded;
  struct Release {
    std::vector<cairo_surface_t*>& surfaces;
    ~Release() {
      for (cairo_surface_t* s : surfaces) cairo_surface_destroy(s);
    }
  } release{loaded};
  int cell_width = 0;
  int cell_height = 0;
  for (const std::string& image : images) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(image.c_str());
    loaded.push_back(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      return errs::Fail(errs::New("webviewtest: " + image + " is no PNG"));
    }
    cell_width = std::max(cell_width, cairo_image_surface_get_width(surface));
    cell_height = std::max(cell_height, cairo_image_surface_get_height(surface));
  }
  const int count = static_cast<int>(loaded.size());
  const int rows = (count + columns - 1) / columns;
  const int width = static_cast<int>(cell_width * scale) * std::min(columns, count);
  const int height = static_cast<int>(cell_height * scale) * rows;
  cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(sheet);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (int i = 0; i < count; ++i) {
    cairo_save(cr);
    cairo_translate(cr, (i % columns) * static_cast<int>(cell_width * scale),
                    (i / columns) * static_cast<int>(cell_height * scale));
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, loaded[static_cast<std::size_t>(i)], 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  const cairo_status_t written = cairo_surface_write_to_png(sheet, out.c_str());
  cairo_surface_destroy(sheet);
  if (written != CAIRO_STATUS_SUCCESS) {
    return errs::Fail(errs::New(std::string("webviewtest: ") + cairo_status_to_string(written)));
  }
  return {};
}

errs::Result<void> UseFixtureDisplay() {
  const char* dir = std::getenv("KALVENTO_TEST_XVFB_DIR");
  if (dir == nullptr || *dir == '\0') {
    return errs::Fail(errs::New("webviewtest: no display fixture (KALVENTO_TEST_XVFB_DIR)"));
  }
  const std::string display = FirstLine(std::string(dir) + "/display");
  if (display.empty()) return errs::Fail(errs::New("webviewtest: the fixture has no display"));
  ::setenv("DISPLAY", (":" + display).c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  // No accessibility bus or session services in the test machine; the
  // file dialogs keep their settings in memory instead of a session's.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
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

errs::Result<void> Driver::PressKey(const ctx::Context& c, unsigned key, unsigned modifiers) {
  auto pressed = OnWindow(
      window_, c, [key, modifiers](WebKitWebView* view, const std::shared_ptr<Pending>& p) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        GdkWindow* window = gtk_widget_get_window(top);
        if (window == nullptr) {
          p->Set(errs::Fail(errs::New("webviewtest: the window is not shown")));
          return;
        }
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = key;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
        if (seat != nullptr) gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        gtk_widget_event(top, event);
        gdk_event_free(event);
        p->Set(std::string());
      });
  if (!pressed) return errs::Fail(pressed.error());
  return {};
}

errs::Result<std::string> Driver::ChooseFile(const ctx::Context& c, const std::string& path,
                                             std::chrono::milliseconds linger) {
  // Shown, with what it shows.
  KV_ASSIGN_OR_RETURN(std::string texts,
                      UntilAnswered(window_, c, [&]() -> std::optional<std::string> {
                        GtkFileChooser* chooser = ShownFileChooser();
                        if (chooser == nullptr) return std::nullopt;
                        std::string shown;
                        CollectTexts(GTK_WIDGET(chooser), shown);
                        return shown;
                      }));
  // Nothing of the page or the window is touched meanwhile.
  auto [lingering, stop_lingering] = ctx::WithTimeout(c, linger);
  lingering.Wait();
  KV_TRY(ChooseInShownDialog(window_, c, path));
  return texts;
}

errs::Result<std::string> Driver::Address(const ctx::Context& c) {
  return OnWindow(window_, c, [](WebKitWebView* view, const std::shared_ptr<Pending>& pending) {
    const char* uri = webkit_web_view_get_uri(view);
    pending->Set(std::string(uri != nullptr ? uri : ""));
  });
}

}  // namespace kalvento::webview::webviewtest
