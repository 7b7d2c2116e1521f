// The bodies of the server installation's API (after a first byte that is
// odd) and the interface list its network defaults read (after an even
// one): decoding never fails badly; a decoded body is
// either accepted or refused with a field fault or an invalid parameter,
// never a crash; the proposed origin is empty or an https origin on port
// 17483.

#include <net/if.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/server/serverinstallation/native_server_database.h"
#include "internal/services/server/serverinstallation/native_server_defaults.h"
#include "internal/services/server/serverinstallation/native_server_setup.h"

namespace kalvento::fuzz {
namespace {

bool InstallationRefusal(const errs::Error& err) {
  return apperr::HasCode(err, "validation.failed") ||
         apperr::HasCode(err, "request.invalid_parameter");
}

void Bodies(std::string_view body) {
  app::installation::NativeServerRequest server;
  if (jsonx::Decode(body, server, jsonx::DecodeOptions::Strict())) {
    if (auto valid = app::installation::ValidateNativeServerRequest(server); !valid) {
      KV_FUZZ_CHECK(InstallationRefusal(valid.error()), valid.error().Message());
    }
    KV_FUZZ_CHECK(server.String() == "native server request (redacted)", "printed");
  }
  app::installation::NativeDatabaseCredentials login;
  if (jsonx::Decode(body, login, jsonx::DecodeOptions::Strict())) {
    apperr::ValidationError faults;
    app::installation::ValidateNativeDatabaseFields(
        {login.host, login.user, login.password, "postgres"}, faults);
    KV_FUZZ_CHECK(faults.Len() <= 4, "at most one fault per field");
  }
}

void Interfaces(Input& in) {
  std::vector<app::installation::NativeServerInterface> listed;
  for (int i = 0; i < 4; ++i) {
    app::installation::NativeServerInterface iface;
    iface.index = in.Byte();
    iface.flags = in.Integer<std::uint32_t>();
    for (int j = in.Byte() % 4; j > 0; --j) iface.addresses.emplace_back(in.Text(64));
    listed.push_back(std::move(iface));
  }
  const app::installation::NativeServerDefaults got = app::installation::NativeNetworkDefaults(
      [&]() -> errs::Result<std::vector<app::installation::NativeServerInterface>> {
        return listed;
      });
  KV_FUZZ_CHECK(got.listen_addr == "0.0.0.0:17483", got.listen_addr);
  KV_FUZZ_CHECK(
      got.origin.empty() || (got.origin.starts_with("https://") && got.origin.ends_with(":17483")),
      got.origin);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  // The first byte chooses: odd for a request body, even for interfaces.
  if (in.Bool()) {
    fuzz::Bodies(in.Rest());
  } else {
    fuzz::Interfaces(in);
  }
  return 0;
}
