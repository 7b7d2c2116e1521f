#pragma once

// What a window shell is run with, and the operations it offers the pieces
// bound into it: the bound objects the web application calls, the dialogs,
// events to the page and quitting. The shell itself (a web view, or the
// headless stand-in) lives elsewhere; these types carry no toolkit.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/value.h"
#include "internal/protocols/window/window_logger.h"

namespace kalvento::window {

// One operation of a bound object: it receives the web application's
// arguments as a JSON array and answers one JSON value. Its failure reaches
// the page as a plain text, the error's message, which is a fault code.
struct BoundMethod {
  std::string name{};
  std::function<errs::Result<std::string>(const jsonx::Value::Array& args)> call{};
};

// An object the page reaches as window.kalvento.<package>.<type>.
struct BoundObject {
  std::string package{};
  std::string type{};
  std::vector<BoundMethod> methods{};
};

struct FileFilter {
  std::string display_name{};
  std::string pattern{};
};

struct SaveDialogOptions {
  std::string default_filename{};
  std::vector<FileFilter> filters{};
  std::string default_directory{};  // none: the toolkit's choice
  std::string title{};              // none: the toolkit's default
};

struct OpenDialogOptions {
  std::vector<FileFilter> filters{};
  std::string title{};
};

struct MessageDialogOptions {
  std::string type{};  // "question", "info", "warning" or "error"
  std::string title{};
  std::string message{};
  std::vector<std::string> buttons{};
  std::string default_button{};
  std::string cancel_button{};
};

// The chosen file's path; an empty path when the user cancelled.
using SaveDialogFunc =
    std::function<errs::Result<std::string>(const ctx::Context&, const SaveDialogOptions&)>;
using OpenDialogFunc =
    std::function<errs::Result<std::string>(const ctx::Context&, const OpenDialogOptions&)>;
// The label of the chosen button.
using MessageDialogFunc =
    std::function<errs::Result<std::string>(const ctx::Context&, const MessageDialogOptions&)>;
// Sends an event with one value (JSON text) to the web application.
using EmitFunc =
    std::function<void(const ctx::Context&, std::string_view name, const std::string& value)>;
using QuitFunc = std::function<void(const ctx::Context&)>;
using HookFunc = std::function<void(const ctx::Context&)>;

// What the window is run with.
struct WindowOptions {
  std::string title = "Kalvento Server";
  int width = 1400;
  int height = 900;
  int min_width = 1024;
  int min_height = 700;
  std::uint8_t background[4] = {40, 55, 77, 255};
  std::string about_title = "Kalvento Server";
  std::string about_message = "Apothekensoftware";
  // The asset-server handler: every request of the web view.
  httpx::Handler handler{};
  // In the order the page should find them.
  std::vector<BoundObject> bind{};
  Logger logger{};
  // Hooks the window calls with its context.
  HookFunc on_startup{};
  HookFunc on_shutdown{};
  // True keeps the window open; absent closes it.
  std::function<bool(const ctx::Context&)> on_before_close{};
};

// One call of the page through the bridge: the bound object
// ("<package>.<Type>", or "frame" for the window's own operations), the
// operation's name and its arguments.
struct BoundCall {
  // The page's number for the call, which its answer carries back.
  std::int64_t id = 0;
  std::string object{};
  std::string method{};
  jsonx::Value::Array args{};
};

// The most a call's message may hold (the largest argument is a connection
// document of at most 64 KiB).
inline constexpr std::size_t kBoundCallLimit = 1 << 20;

// The bridge's message: one JSON object with a safe integer "id", the
// strings "object" and "method" and the array "args"; anything else (or a
// message over the limit) is request.invalid_parameter.
errs::Result<BoundCall> DecodeBoundCall(std::string_view message);
// The id of a message that is no call otherwise, so that its refusal can
// be answered; nothing when it names no safe integer id.
std::optional<std::int64_t> BoundCallID(std::string_view message);
// The bound operation a call names; null when none is bound.
const BoundMethod* FindBoundMethod(const std::vector<BoundObject>& bound, const BoundCall& call);

// Helpers for bound methods: the argument at `index` of the kind asked for,
// or the fault request.invalid_parameter.
errs::Result<std::int64_t> IntArgument(const jsonx::Value::Array& args, std::size_t index);
errs::Result<std::string> StringArgument(const jsonx::Value::Array& args, std::size_t index);
// The text the page receives for a method's failure: a fault's code, else
// the error's message (the bindings' plain errors are codes already).
std::string PageErrorText(const errs::Error& err);
// JSON texts of plain answers.
std::string JSONBool(bool value);

}  // namespace kalvento::window
