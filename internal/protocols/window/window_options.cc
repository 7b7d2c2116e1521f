#include "internal/protocols/window/window_options.h"

#include <charconv>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::window {
namespace {

errs::Error InvalidArgument() { return apperr::New("request.invalid_parameter"); }

// An id the page's numbers can hold exactly.
bool SafeInteger(std::int64_t n) {
  constexpr std::int64_t kMaxSafe = (std::int64_t{1} << 53) - 1;
  return n >= -kMaxSafe && n <= kMaxSafe;
}

}  // namespace

errs::Result<BoundCall> DecodeBoundCall(std::string_view message) {
  if (message.size() > kBoundCallLimit) return errs::Fail(InvalidArgument());
  auto parsed = jsonx::Parse(message);
  if (!parsed || !parsed->is_object()) return errs::Fail(InvalidArgument());
  const jsonx::Value* id = parsed->Find("id");
  const jsonx::Value* object = parsed->Find("object");
  const jsonx::Value* method = parsed->Find("method");
  const jsonx::Value* args = parsed->Find("args");
  const errs::Result<std::int64_t> number =
      id != nullptr ? IntArgument(jsonx::Value::Array{*id}, 0) : errs::Fail(InvalidArgument());
  if (!number || !SafeInteger(*number) || object == nullptr || !object->is_string() ||
      method == nullptr || !method->is_string() || args == nullptr || !args->is_array()) {
    return errs::Fail(InvalidArgument());
  }
  return BoundCall{
      .id = *number, .object = object->text(), .method = method->text(), .args = args->array()};
}

std::optional<std::int64_t> BoundCallID(std::string_view message) {
  auto parsed = jsonx::Parse(message);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const jsonx::Value* id = parsed->Find("id");
  if (id == nullptr) return std::nullopt;
  const errs::Result<std::int64_t> number = IntArgument(jsonx::Value::Array{*id}, 0);
  if (!number || !SafeInteger(*number)) return std::nullopt;
  return *number;
}

const BoundMethod* FindBoundMethod(const std::vector<BoundObject>& bound, const BoundCall& call) {
  for (const BoundObject& object : bound) {
    const std::size_t dot = object.package.size();
    if (call.object.size() != dot + 1 + object.type.size() ||
        !call.object.starts_with(object.package) || call.object[dot] != '.' ||
        !call.object.ends_with(object.type)) {
      continue;
    }
    for (const BoundMethod& m : object.methods) {
      if (m.name == call.method) return &m;
    }
  }
  return nullptr;
}

errs::Result<std::int64_t> IntArgument(const jsonx::Value::Array& args, std::size_t index) {
  if (index >= args.size() || !args[index].is_number()) return errs::Fail(InvalidArgument());
  const std::string& text = args[index].text();
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return errs::Fail(InvalidArgument());
  return value;
}

errs::Result<std::string> StringArgument(const jsonx::Value::Array& args, std::size_t index) {
  if (index >= args.size() || !args[index].is_string()) return errs::Fail(InvalidArgument());
  return args[index].text();
}

std::string PageErrorText(const errs::Error& err) {
  if (const std::optional<apperr::Error> fault = apperr::From(err)) {
    return std::string(fault->code().String());
  }
  return err.Message();
}

std::string JSONBool(bool value) { return value ? "true" : "false"; }

}  // namespace kalvento::window
