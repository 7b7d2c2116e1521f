// The window's call messages from the page: any text decodes or is refused
// as request.invalid_parameter, never fails otherwise; a decoded call finds
// only an operation of the object it names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/protocols/window/window_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::string_view text = in.Rest();
  auto call = window::DecodeBoundCall(text);
  if (!call) {
    KV_FUZZ_CHECK(apperr::HasCode(call.error(), "request.invalid_parameter"), text);
    return 0;
  }
  static const std::vector<window::BoundObject> bound = {
      {.package = "handoff", .type = "Flag", .methods = {{.name = "Mark"}, {.name = "Take"}}},
      {.package = "app", .type = "NativeServerQuit", .methods = {{.name = "Confirm"}}},
  };
  if (const window::BoundMethod* found = window::FindBoundMethod(bound, *call)) {
    KV_FUZZ_CHECK(found->name == call->method, text);
    KV_FUZZ_CHECK(call->object == "handoff.Flag" || call->object == "app.NativeServerQuit", text);
  }
  // Each argument is one JSON value.
  for (std::size_t i = 0; i < call->args.size(); ++i) {
    auto text = window::StringArgument(call->args, i);
    KV_FUZZ_CHECK(text.has_value() == call->args[i].is_string(), "string argument");
    errs::Discard(window::IntArgument(call->args, i));
  }
  return 0;
}
