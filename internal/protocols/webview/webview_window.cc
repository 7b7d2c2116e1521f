#include "internal/protocols/webview/webview_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "internal/platform/httpx/recorder.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/workers/workers.h"
#include "internal/protocols/webview/bridge_scripts.h"

namespace kalvento::webview {
namespace {

// The world the message handler lives in: page scripts cannot reach it, and
// its script is injected only into the main frame of our origin.
constexpr const char* kBridgeWorld = "kalvento";
constexpr const char* kHandlerName = "kalvento";
// Uploads through the window are small (a logo, a settings document).
constexpr std::size_t kRequestBodyLimit = 64 << 20;

inline const errs::Error kErrWindowClosed = errs::New("app: the window is closed");

std::string OriginPath() { return std::string(kOrigin) + "/"; }

bool WithinOrigin(std::string_view uri) { return uri == kOrigin || uri.starts_with(OriginPath()); }

// Addresses a frame of our page may show besides the origin itself.
bool PageLocal(std::string_view uri) {
  return WithinOrigin(uri) || uri == "about:blank" || uri == "about:srcdoc" ||
         uri.starts_with("blob:" + OriginPath());
}

// An https address without credentials: the only kind handed to the system
// browser.
bool OpenableExternally(const std::string& url) {
  GError* error = nullptr;
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (parsed == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const char* host = g_uri_get_host(parsed);
  const bool ok = g_strcmp0(g_uri_get_scheme(parsed), "https") == 0 &&
                  g_uri_get_userinfo(parsed) == nullptr && host != nullptr && host[0] != '\0';
  g_uri_unref(parsed);
  return ok;
}

void XdgOpen(const std::string& url) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  GError* error = nullptr;
  // Reaped by the library; the URL is one argument, never a shell word.
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &error)) {
    g_clear_error(&error);
  }
}

// One dialog's answer, set once: by the user, by the caller's context, or
// by the window closing.
class Answer {
 public:
  void Set(errs::Result<std::string> result) {
    sync::MutexLock lock(mu_);
    if (result_) return;
    result_ = std::move(result);
    done_.NotifyAll();
  }
  bool Done() {
    sync::MutexLock lock(mu_);
    return result_.has_value();
  }
  errs::Result<std::string> Wait() {
    sync::MutexLock lock(mu_);
    done_.Wait(lock, [&]() KV_REQUIRES(mu_) { return result_.has_value(); });
    return *result_;
  }

  GtkWidget* dialog = nullptr;  // on the window's task only

 private:
  sync::Mutex mu_;
  sync::CondVar done_;
  std::optional<errs::Result<std::string>> result_ KV_GUARDED_BY(mu_);
};

// What a dialog's response handler needs.
struct DialogAnswer {
  std::shared_ptr<Answer> answer;
  std::vector<std::string> buttons;
  std::string cancel;
};

void AnswerDialog(GtkWidget* dialog, DialogAnswer& target, errs::Result<std::string> result) {
  target.answer->Set(std::move(result));
  target.answer->dialog = nullptr;
  gtk_widget_destroy(dialog);
}

template <class T>
void DeleteBoxed(gpointer data, GClosure*) {
  delete static_cast<T*>(data);
}

GtkMessageType MessageTypeOf(std::string_view type) {
  if (type == "question") return GTK_MESSAGE_QUESTION;
  if (type == "warning") return GTK_MESSAGE_WARNING;
  if (type == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

void AddFilters(GtkFileChooser* chooser, const std::vector<window::FileFilter>& filters) {
  for (const window::FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.display_name.c_str());
    gtk_file_filter_add_pattern(filter, f.pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// An answer of the handler, carried back to the window's task.
struct SchemeAnswer {
  int status = 200;
  httpx::Header header;
  std::string body;
};

void FinishScheme(WebKitURISchemeRequest* request, const SchemeAnswer& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  const std::string type = answer.header.Get("Content-Type");
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.header.fields()) {
    soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::string ReadStream(GInputStream* stream, bool& too_large) {
  std::string out;
  char buffer[16384];
  while (true) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > kRequestBodyLimit) {
      too_large = true;
      break;
    }
  }
  return out;
}

// {"ok":true,"value":…} or {"ok":false,"error":"…"}, as the bridge script
// reads it.
std::string CallEnvelope(const errs::Result<std::string>& result) {
  jsonx::Writer w;
  w.BeginObject();
  if (result) {
    w.Key("ok").Bool(true).Key("value").CompactValue(*result);
  } else {
    w.Key("ok").Bool(false).Key("error").String(window::PageErrorText(result.error()));
  }
  w.EndObject();
  auto text = std::move(w).Finish();
  if (text) return *text;
  return R"({"ok":false,"error":"internal.unavailable"})";
}

bool gtk_ready = false;

// The toolkit's own texts (the file dialogs' places and buttons) in the
// window's language, German: the message catalogues are asked for German
// first. Where the process has no message locale at all ("C" or "POSIX",
// under which the catalogues are never read) the messages take C.UTF-8,
// which reads them; the other categories stay as they are.
void UseGermanToolkitTexts() {
  const char* language = std::getenv("LANGUAGE");
  const std::string current = language != nullptr ? language : "";
  if (!current.starts_with("de")) {
    ::setenv("LANGUAGE", current.empty() ? "de" : ("de:" + current).c_str(), 1);
  }
  const char* was = std::setlocale(LC_MESSAGES, nullptr);
  const std::string before = was != nullptr ? was : "C";
  const char* messages = std::setlocale(LC_MESSAGES, "");
  const bool read =
      messages != nullptr && std::strcmp(messages, "C") != 0 && std::strcmp(messages, "POSIX") != 0;
  std::setlocale(LC_MESSAGES, before.c_str());
  if (!read) ::setenv("LC_MESSAGES", "C.UTF-8", 1);
}

// The zoom steps of the keyboard (Ctrl+minus, Ctrl+plus, Ctrl+0).
constexpr double kZoomSteps[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};

double NextZoom(double current, int direction) {
  if (direction == 0) return 1.0;
  if (direction < 0) {
    for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it) {
      if (*it < current - 0.001) return *it;
    }
    return kZoomSteps[0];
  }
  for (const double step : kZoomSteps) {
    if (step > current + 0.001) return step;
  }
  return std::end(kZoomSteps)[-1];
}

// The zoom a key asks for: -1 smaller, +1 larger, 0 the original size;
// nothing for other keys.
std::optional<int> ZoomKey(const GdkEventKey& key) {
  if ((key.state & GDK_CONTROL_MASK) == 0) return std::nullopt;
  switch (key.keyval) {
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      return -1;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return 1;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return 0;
    default:
      return std::nullopt;
  }
}

// The size the window opens with: as asked, but never larger than the
// work area of the screen it opens on (a window larger than the screen
// hides its right and lower edges out of reach).
GdkRectangle WorkArea() {
  GdkRectangle area{0, 0, 0, 0};
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return area;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

int Within(int wanted, int available) {
  return available > 0 ? std::min(wanted, available) : wanted;
}

}  // namespace

bool DisplayAvailable() {
  static std::once_flag once;
  std::call_once(once, [] {
    UseGermanToolkitTexts();
    gtk_ready = gtk_init_check(nullptr, nullptr) == TRUE;
  });
  return gtk_ready;
}

struct WebViewWindow::State : std::enable_shared_from_this<WebViewWindow::State> {
  OpenExternalFunc open_external;

  sync::Mutex mu;
  sync::CondVar changed;
  bool running KV_GUARDED_BY(mu) = false;  // the window's task takes work
  bool shown KV_GUARDED_BY(mu) = false;
  bool ended KV_GUARDED_BY(mu) = false;
  std::set<std::shared_ptr<Answer>> answers KV_GUARDED_BY(mu);

  // Set before the window shows and read-only until it has closed.
  window::WindowOptions options;
  ctx::Context window_ctx;
  ctx::CancelFunc end_window;
  std::unique_ptr<workers::Pool> requests;
  std::unique_ptr<workers::Pool> calls;

  // The window's task only.
  GMainLoop* loop = nullptr;
  GtkWidget* toplevel = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;

  // Queues work for the window's task; it runs while the window runs, or
  // when the closing window drains what is left.
  void Post(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          try {
            (*static_cast<std::function<void()>*>(data))();
          } catch (...) {
            // Nothing of the window's task may throw into the toolkit.
          }
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  bool Running() {
    sync::MutexLock lock(mu);
    return running;
  }

  // Shows a dialog on the window's task and waits for its answer.
  errs::Result<std::string> Ask(const ctx::Context& c,
                                std::function<GtkWidget*(const std::shared_ptr<Answer>&)> open) {
    auto answer = std::make_shared<Answer>();
    {
      sync::MutexLock lock(mu);
      if (!running) return errs::Fail(kErrWindowClosed);
      answers.insert(answer);
    }
    Post([answer, open = std::move(open)] {
      if (!answer->Done()) answer->dialog = open(answer);
    });
    ctx::StopFunc stop = ctx::AfterFunc(c, [answer, c] { answer->Set(errs::Fail(c.Err())); });
    errs::Result<std::string> result = answer->Wait();
    stop();
    {
      sync::MutexLock lock(mu);
      answers.erase(answer);
    }
    // A dialog still open (its caller gave up) goes away.
    Post([answer] {
      if (answer->dialog != nullptr) {
        GtkWidget* dialog = answer->dialog;
        answer->dialog = nullptr;
        gtk_widget_destroy(dialog);
      }
    });
    return result;
  }

  void ServeScheme(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!WithinOrigin(uri)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not this origin");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    std::string target = uri.substr(kOrigin.size());
    if (target.empty()) target = "/";
    if (const auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
    auto url = httpx::ParseTarget(target);
    if (!url) {
      FinishScheme(request, SchemeAnswer{.status = 400, .header = {}, .body = {}});
      return;
    }
    httpx::Request r;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    r.method = method != nullptr ? method : "GET";
    r.target = target;
    r.url = std::move(*url);
    r.host = "kalvento.localhost";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer data) {
            static_cast<httpx::Header*>(data)->Add(name, value);
          },
          &r.header);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      bool too_large = false;
      std::string bytes = ReadStream(body, too_large);
      g_object_unref(body);
      if (too_large) {
        FinishScheme(request, SchemeAnswer{.status = 413, .header = {}, .body = {}});
        return;
      }
      r.content_length = static_cast<std::int64_t>(bytes.size());
      if (!bytes.empty()) r.body = httpx::StringBody(std::move(bytes));
    }
    // The hook has no client: requests of the window carry no address.
    r.remote_addr.clear();

    g_object_ref(request);
    auto self = shared_from_this();
    auto task = [self, request,
                 r = std::make_shared<httpx::Request>(std::move(r))](const ctx::Context& c) {
      auto [request_ctx, end_request] = ctx::WithCancel(c);
      r->context = request_ctx;
      httpx::ResponseRecorder recorder;
      SchemeAnswer answer;
      try {
        self->options.handler(recorder, *r);
        answer = SchemeAnswer{
            .status = recorder.code(), .header = recorder.result_header(), .body = recorder.body()};
      } catch (...) {
        answer = SchemeAnswer{.status = 500, .header = {}, .body = {}};
      }
      end_request();
      self->Post([request, answer = std::move(answer)] {
        FinishScheme(request, answer);
        g_object_unref(request);
      });
    };
    if (!requests->Submit(std::move(task))) {
      FinishScheme(request, SchemeAnswer{.status = 503, .header = {}, .body = {}});
      g_object_unref(request);
    }
  }

  // Settles a call of the page, on the window's task. The answer goes to
  // the page as a script of its own in the bridge's world, never as a
  // value of the JavaScript context the call arrived in: WebKit lets that
  // shared context go after a few idle seconds (a save dialog stays open
  // far longer), and whoever still holds it then tears its engine down
  // under WebKit's feet.
  void AnswerCall(std::int64_t id, const std::string& envelope) {
    RunInBridge(ReplyScript(id, envelope));
  }

  // Runs a script of the window in the bridge's world, only while the view
  // shows a page of our origin; on the window's task.
  void RunInBridge(const std::string& script) {
    if (view == nullptr || script.empty()) return;
    const char* page = webkit_web_view_get_uri(view);
    if (page == nullptr || !WithinOrigin(page)) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, kBridgeWorld, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // A call of a bound object (or of the frame) from the bridge; the
  // message's value is read here and nothing of it is kept.
  void Call(JSCValue* message) {
    if (message == nullptr || !jsc_value_is_string(message)) return;
    char* raw = jsc_value_to_string(message);
    const std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    const char* page = webkit_web_view_get_uri(view);
    auto call = window::DecodeBoundCall(text);
    if (!call) {
      if (const std::optional<std::int64_t> id = window::BoundCallID(text)) {
        AnswerCall(*id, CallEnvelope(errs::Fail(errs::New("request.invalid_parameter"))));
      }
      return;
    }
    if (page == nullptr || !WithinOrigin(page)) {
      AnswerCall(call->id, CallEnvelope(errs::Fail(errs::New("internal.unavailable"))));
      return;
    }
    if (call->object == "frame") {
      AnswerCall(call->id, CallEnvelope(Frame(call->method, call->args)));
      return;
    }
    const window::BoundMethod* found = window::FindBoundMethod(options.bind, *call);
    if (found == nullptr) {
      AnswerCall(call->id, CallEnvelope(errs::Fail(errs::New("internal.unavailable"))));
      return;
    }
    auto self = shared_from_this();
    const std::int64_t id = call->id;
    auto task = [self, id, found, args = std::move(call->args)](const ctx::Context&) {
      errs::Result<std::string> result = errs::Fail(errs::New("internal.unavailable"));
      try {
        result = found->call(args);
      } catch (...) {
        // An operation that throws answers as an unexpected failure.
      }
      self->Post([self, id, envelope = CallEnvelope(result)] { self->AnswerCall(id, envelope); });
    };
    if (!calls->Submit(std::move(task))) {
      AnswerCall(id, CallEnvelope(errs::Fail(errs::New("internal.unavailable"))));
    }
  }

  // The frame's operations, on the window's task.
  errs::Result<std::string> Frame(const std::string& name, const jsonx::Value::Array& args) {
    if (name == "reload") {
      webkit_web_view_load_uri(view, OriginPath().c_str());
      return std::string("null");
    }
    if (name == "openExternal") {
      KV_ASSIGN_OR_RETURN(const std::string url, window::StringArgument(args, 0));
      if (!OpenableExternally(url)) return errs::Fail(errs::New("request.invalid_parameter"));
      open_external(url);
      return std::string("null");
    }
    if (name == "writeClipboard") {
      KV_ASSIGN_OR_RETURN(const std::string text, window::StringArgument(args, 0));
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                             static_cast<gint>(text.size()));
      return window::JSONBool(true);
    }
    return errs::Fail(errs::New("internal.unavailable"));
  }

  bool DecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string uri = raw != nullptr ? raw : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && PageLocal(uri)) {
          webkit_policy_decision_use(decision);
          return true;
        }
        // Elsewhere only through the user's own click, in the system
        // browser.
        if (webkit_navigation_action_is_user_gesture(action) && OpenableExternally(uri)) {
          open_external(uri);
        }
        webkit_policy_decision_ignore(decision);
        return true;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_ignore(decision);
          return true;
        }
        webkit_policy_decision_use(decision);
        return true;
    }
    return false;
  }

  void Build();
  void Close();
  void Drain() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }
};

void WebViewWindow::State::Build() {
  context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(
      context, std::string(kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<State*>(data)->ServeScheme(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());

  content = webkit_user_content_manager_new();
  const std::string allowed = OriginPath() + "*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      BridgeScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  WebKitUserScript* page =
      webkit_user_script_new(PageScript(options.bind).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_script_unref(page);
  g_signal_connect(
      content, (std::string("script-message-received::") + kHandlerName).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        static_cast<State*>(data)->Call(webkit_javascript_result_get_js_value(result));
      }),
      this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandlerName,
                                                                       kBridgeWorld);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, "javascript-can-open-windows-automatically",
      FALSE, "enable-write-console-messages-to-stdout", FALSE, nullptr);
  view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view);
  const GdkRGBA background{options.background[0] / 255.0, options.background[1] / 255.0,
                           options.background[2] / 255.0, options.background[3] / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     return static_cast<State*>(data)->DecidePolicy(decision, type) ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<State*>(data);
        self->options.logger.Error(
            reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                ? "window: the web process exceeded its memory limit; reloading"
                : "window: the web process ended; reloading");
        webkit_web_view_load_uri(v, OriginPath().c_str());
      }),
      this);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                  gpointer data) -> gboolean {
                     static_cast<State*>(data)->options.logger.Warning(
                         std::string("window: loading failed: ") + (uri ? uri : "") + ": " +
                         (error ? error->message : ""));
                     return FALSE;
                   }),
                   this);

  toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(toplevel);
  gtk_window_set_title(GTK_WINDOW(toplevel), options.title.c_str());
  const GdkRectangle area = WorkArea();
  gtk_window_set_default_size(GTK_WINDOW(toplevel), Within(options.width, area.width),
                              Within(options.height, area.height));
  GdkGeometry minimum{};
  minimum.min_width = Within(options.min_width, area.width);
  minimum.min_height = Within(options.min_height, area.height);
  gtk_window_set_geometry_hints(GTK_WINDOW(toplevel), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(view));
  // Before the view sees the key: the page cannot take the zoom keys away.
  g_signal_connect(toplevel, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer data) -> gboolean {
                     const std::optional<int> zoom = ZoomKey(*key);
                     if (!zoom) return FALSE;
                     auto* self = static_cast<State*>(data);
                     webkit_web_view_set_zoom_level(
                         self->view, NextZoom(webkit_web_view_get_zoom_level(self->view), *zoom));
                     return TRUE;
                   }),
                   this);
  g_signal_connect(toplevel, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<State*>(data);
                     const bool keep = self->options.on_before_close &&
                                       self->options.on_before_close(self->window_ctx);
                     if (!keep) g_main_loop_quit(self->loop);
                     return TRUE;  // the window is destroyed once it has closed
                   }),
                   this);
}

void WebViewWindow::State::Close() {
  {
    sync::MutexLock lock(mu);
    running = false;
    ended = true;
    for (const auto& answer : answers) answer->Set(errs::Fail(kErrWindowClosed));
    changed.NotifyAll();
  }
  if (options.on_shutdown) options.on_shutdown(window_ctx);
  end_window();
  // The handlers and calls still running see the ended window and finish;
  // what they leave for the window's task runs while the view still exists.
  requests->Close();
  calls->Close();
  Drain();
  if (toplevel != nullptr) {
    gtk_widget_destroy(toplevel);
    g_object_unref(toplevel);
    toplevel = nullptr;
  }
  if (view != nullptr) {
    g_object_unref(view);
    view = nullptr;
  }
  g_clear_object(&content);
  g_clear_object(&context);
  Drain();
  g_main_loop_unref(loop);
  loop = nullptr;
}

WebViewWindow::WebViewWindow(OpenExternalFunc open_external) : state_(std::make_shared<State>()) {
  state_->open_external = open_external ? std::move(open_external) : XdgOpen;
}

WebViewWindow::~WebViewWindow() = default;

errs::Result<void> WebViewWindow::Run(window::WindowOptions options) {
  if (!DisplayAvailable()) return errs::Fail(errs::New("app: no display for the window"));
  State& s = *state_;
  {
    sync::MutexLock lock(s.mu);
    if (s.running || s.ended) return errs::Fail(errs::New("app: the window runs once"));
    s.running = true;
  }
  s.options = std::move(options);
  std::tie(s.window_ctx, s.end_window) = ctx::WithCancel(ctx::Background());
  // Long polls of the page hold a worker each; the queue takes bursts.
  s.requests = std::make_unique<workers::Pool>(workers::PoolOptions{
      .name = "window requests", .workers = 16, .queue_limit = 256, .base = s.window_ctx});
  // A call may wait for a dialog; every other call still goes on.
  s.calls = std::make_unique<workers::Pool>(workers::PoolOptions{
      .name = "window calls", .workers = 4, .queue_limit = 64, .base = s.window_ctx});
  s.loop = g_main_loop_new(nullptr, FALSE);
  s.Build();
  const auto stop = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_CONTINUE;
  };
  const guint on_term = g_unix_signal_add(SIGTERM, stop, s.loop);
  const guint on_int = g_unix_signal_add(SIGINT, stop, s.loop);

  if (s.options.on_startup) s.options.on_startup(s.window_ctx);
  webkit_web_view_load_uri(s.view, OriginPath().c_str());
  gtk_widget_show_all(s.toplevel);
  {
    sync::MutexLock lock(s.mu);
    s.shown = true;
    s.changed.NotifyAll();
  }
  g_main_loop_run(s.loop);
  g_source_remove(on_term);
  g_source_remove(on_int);
  gtk_widget_hide(s.toplevel);
  s.Close();
  return {};
}

void WebViewWindow::Quit(const ctx::Context& /*c*/) {
  auto s = state_;
  s->Post([s] {
    if (s->loop != nullptr) g_main_loop_quit(s->loop);
  });
}

void WebViewWindow::RequestClose() {
  auto s = state_;
  s->Post([s] {
    if (s->toplevel != nullptr) gtk_window_close(GTK_WINDOW(s->toplevel));
  });
}

void WebViewWindow::Emit(const ctx::Context& /*c*/, std::string_view name,
                         const std::string& value) {
  std::string script = EventScript(name, value);
  if (script.empty()) return;
  auto s = state_;
  s->Post([s, script = std::move(script)] { s->RunInBridge(script); });
}

errs::Result<std::string> WebViewWindow::MessageDialog(
    const ctx::Context& c, const window::MessageDialogOptions& options) {
  auto s = state_;
  return s->Ask(c, [s, options](const std::shared_ptr<Answer>& answer) -> GtkWidget* {
    if (s->toplevel == nullptr) {
      answer->Set(errs::Fail(kErrWindowClosed));
      return nullptr;
    }
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(s->toplevel),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        MessageTypeOf(options.type), GTK_BUTTONS_NONE, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    for (std::size_t i = 0; i < options.buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.buttons[i].c_str(), static_cast<gint>(i));
      if (options.buttons[i] == options.default_button) {
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(i));
      }
    }
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto& target = *static_cast<DialogAnswer*>(data);
          const bool chosen =
              response >= 0 && static_cast<std::size_t>(response) < target.buttons.size();
          AnswerDialog(GTK_WIDGET(d), target,
                       chosen ? target.buttons[static_cast<std::size_t>(response)] : target.cancel);
        }),
        new DialogAnswer{answer, options.buttons, options.cancel_button}, DeleteBoxed<DialogAnswer>,
        static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
    return dialog;
  });
}

namespace {

GtkWidget* FileDialog(GtkWidget* parent, bool save, const std::string& title,
                      const std::vector<window::FileFilter>& filters,
                      const std::shared_ptr<Answer>& answer) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), GTK_WINDOW(parent),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Abbrechen",
      GTK_RESPONSE_CANCEL, save ? "_Speichern" : "_Öffnen", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  AddFilters(GTK_FILE_CHOOSER(dialog), filters);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto& target = *static_cast<DialogAnswer*>(data);
        std::string path;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            path = chosen;
            g_free(chosen);
          }
        }
        AnswerDialog(GTK_WIDGET(d), target, path);
      }),
      new DialogAnswer{answer, {}, {}}, DeleteBoxed<DialogAnswer>, static_cast<GConnectFlags>(0));
  return dialog;
}

}  // namespace

errs::Result<std::string> WebViewWindow::SaveFileDialog(const ctx::Context& c,
                                                        const window::SaveDialogOptions& options) {
  auto s = state_;
  return s->Ask(c, [s, options](const std::shared_ptr<Answer>& answer) -> GtkWidget* {
    if (s->toplevel == nullptr) {
      answer->Set(errs::Fail(kErrWindowClosed));
      return nullptr;
    }
    GtkWidget* dialog = FileDialog(s->toplevel, /*save=*/true,
                                   options.title.empty() ? "Datei speichern" : options.title,
                                   options.filters, answer);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    // Without a folder of its own the toolkit would open in the program's
    // working directory, which says nothing to the person saving.
    gtk_file_chooser_set_current_folder(
        GTK_FILE_CHOOSER(dialog),
        options.default_directory.empty() ? g_get_home_dir() : options.default_directory.c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), options.default_filename.c_str());
    gtk_widget_show(dialog);
    return dialog;
  });
}

errs::Result<std::string> WebViewWindow::OpenFileDialog(const ctx::Context& c,
                                                        const window::OpenDialogOptions& options) {
  auto s = state_;
  return s->Ask(c, [s, options](const std::shared_ptr<Answer>& answer) -> GtkWidget* {
    if (s->toplevel == nullptr) {
      answer->Set(errs::Fail(kErrWindowClosed));
      return nullptr;
    }
    GtkWidget* dialog =
        FileDialog(s->toplevel, /*save=*/false,
                   options.title.empty() ? "Datei öffnen" : options.title, options.filters, answer);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
    gtk_widget_show(dialog);
    return dialog;
  });
}

bool WebViewWindow::AwaitShown(const ctx::Context& c) {
  State& s = *state_;
  ctx::StopFunc stop = ctx::AfterFunc(c, [&s] {
    sync::MutexLock lock(s.mu);
    s.changed.NotifyAll();
  });
  bool shown = false;
  {
    sync::MutexLock lock(s.mu);
    s.changed.Wait(lock, [&]() KV_REQUIRES(s.mu) { return s.shown || s.ended || c.Done(); });
    shown = s.shown && !s.ended;
  }
  stop();
  return shown;
}

bool WebViewWindow::OnWindowTask(std::function<void(_WebKitWebView*, _GtkWindow*)> fn) {
  auto s = state_;
  if (!s->Running()) return false;
  s->Post([s, fn = std::move(fn)] {
    if (s->view != nullptr) fn(s->view, GTK_WINDOW(s->toplevel));
  });
  return true;
}

logfile::NoticeHook StartupNoticeHook() {
  return [](const std::string& text) {
    if (logfile::ConsoleAttached(stderr) || !DisplayAvailable()) return;
    ShowStartupNotice(text, std::chrono::seconds(120));
  };
}

void ShowStartupNotice(
    const std::string& text, std::chrono::milliseconds bound,
    const std::function<void(std::string_view title, std::string_view text)>& shown) {
  if (!DisplayAvailable()) return;
  constexpr const char* kTitle = "Kalvento";
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  g_object_ref_sink(dialog);
  gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer data) {
                     g_main_loop_quit(static_cast<GMainLoop*>(data));
                   }),
                   loop);
  const guint timer = g_timeout_add(
      static_cast<guint>(bound.count()),
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_CONTINUE;
      },
      loop);
  gtk_widget_show(dialog);
  if (shown) {
    const char* primary = nullptr;
    g_object_get(dialog, "text", &primary, nullptr);
    shown(gtk_window_get_title(GTK_WINDOW(dialog)), primary != nullptr ? primary : "");
    g_free(const_cast<char*>(primary));
  }
  g_main_loop_run(loop);
  g_source_remove(timer);
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  g_main_loop_unref(loop);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace kalvento::webview
