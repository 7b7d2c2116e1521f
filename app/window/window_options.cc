/*
 * Reads typed arguments out of a page call and turns results and errors into text for the page. A
 * missing argument, a wrong type and an unreadable number all give the same error, so callers need
 * not check the argument count first.
 */
#include "app/window/window_options.h"

#include <charconv>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::app::window {
namespace {

errs::Error InvalidArgument() { return apperr::New("request.invalid_parameter"); }

}  // namespace

errs::Result<std::int64_t> IntArgument(const jsonx::Value::Array& args, std::size_t index) {
  if (index >= args.size() || !args[index].is_number()) return errs::Fail(InvalidArgument());
  const std::string& text = args[index].text();
  std::int64_t value = 0;
  // Parsing stops at the first character that does not fit, so the end is checked too: "12.5"
  // yields 12 with ".5" left over and is refused. A value beyond 64 bits fails through ec.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return errs::Fail(InvalidArgument());
  return value;
}

errs::Result<std::string> StringArgument(const jsonx::Value::Array& args, std::size_t index) {
  if (index >= args.size() || !args[index].is_string()) return errs::Fail(InvalidArgument());
  return args[index].text();
}

std::string PageErrorText(const errs::Error& err) {
  // A coded error shows the page its code alone; others show their message.
  if (const std::optional<apperr::Error> fault = apperr::From(err)) {
    return std::string(fault->code().String());
  }
  return err.Message();
}

std::string JSONBool(bool value) { return value ? "true" : "false"; }

}  // namespace kalvento::app::window
