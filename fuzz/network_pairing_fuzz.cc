// The server's pairing records and request texts: a candidate pool or a
// pharmacy binding that is accepted is its own re-encoding; a client version is kept whole or not
// at all; an origin, a secret or a token of any bytes is judged without fault.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/network/networkpairing/pool.h"
#include "internal/services/network/networkpairing/registry.h"
#include "internal/services/server/servermanagement/bound.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto pool = networkpairing::DecodePairing<networkpairing::PairingPool>(text)) {
    auto again = jsonx::Encode(*pool, {.strings = jsonx::StringMode::kEscapeHTML});
    KV_FUZZ_CHECK(again.has_value() && *again == text, "pool not canonical");
  }
  if (auto binding = networkpairing::DecodePairing<servermanagement::BindingRecord>(text)) {
    auto again = jsonx::Encode(*binding, {.strings = jsonx::StringMode::kEscapeHTML});
    KV_FUZZ_CHECK(again.has_value() && *again == text, "binding not canonical");
  }
  const std::string version = networkpairing::NormalizeClientVersion(text);
  KV_FUZZ_CHECK(version.empty() || version == text, "client version changed");
  if (networkpairing::TokenHash(text).has_value()) {
    KV_FUZZ_CHECK(text.size() == 43 && networkpairing::PairingSecret(text), "token form");
  }
  (void)networkpairing::PairingOrigin(text);
  return 0;
}
