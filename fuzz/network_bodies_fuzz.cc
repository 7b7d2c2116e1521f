// The bodies and paths that workstations send to the routes facing the
// network: the pairing and network print bodies through their strict
// decoder, the duplicate-member walk, and the local print paths. A body the
// decoder accepts is also one the walk accepts, and a recognised local print
// route is recognised again, unchanged, by its own canonical path.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/httpapi/body/network_body.h"
#include "internal/httpapi/local/local_print_handler.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/services/network/networkprinting/records.h"

namespace {

using namespace kalvento;

template <class T>
bool Decodes(std::string_view text, std::size_t limit) {
  httpx::Request r;
  r.method = "POST";
  r.header.Set("Content-Type", "application/json");
  r.content_length = static_cast<std::int64_t>(text.size());
  r.body = httpx::StringBody(std::string(text));
  T target;
  return httpapi::body::DecodeNetworkBody(r, {.limit = limit, .strict_head = true}, target)
      .has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string_view text = in.Rest();
  bool decoded = false;
  switch (mode % 4) {
    case 0:
      decoded = Decodes<networksetup::EnrollmentRequest>(text, 8192);
      break;
    case 1:
      decoded = Decodes<networksetup::PollRequest>(text, 8192);
      break;
    case 2:
      decoded = Decodes<networkprinting::Call>(text, 1'048'576);
      break;
    default: {
      const std::optional<httpapi::local::LocalPrintRoute> route =
          httpapi::local::LocalPrintPath(text);
      if (route) {
        const std::optional<httpapi::local::LocalPrintRoute> again =
            httpapi::local::LocalPrintPath(route->path);
        KV_FUZZ_CHECK(again && again->name == route->name && again->path == route->path &&
                          again->id == route->id && again->key == route->key &&
                          again->document == route->document,
                      route->path);
      }
      return 0;
    }
  }
  if (decoded) KV_FUZZ_CHECK(httpapi::body::PairingJSONMembers(text), text);
  return 0;
}
