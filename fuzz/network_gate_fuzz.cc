// The Authorization header lines the network gate reads a device token
// from. A token it takes is the canonical form of 32 bytes, and the same
// token under the scheme's own spelling is taken again unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/httpapi/networkserver/network_runtime.h"
#include "internal/services/network/networkpairing/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const bool twice = in.Bool();
  const std::string value(in.Rest());
  httpx::Request r;
  r.header.Add("Authorization", value);
  if (twice) r.header.Add("Authorization", value);
  const std::string token = httpapi::networkserver::BearerDeviceToken(r);
  if (token.empty()) return 0;
  KV_FUZZ_CHECK(!twice && token.size() == 43 && networkpairing::TokenHash(token).has_value(),
                value);
  httpx::Request again;
  again.header.Add("Authorization", "Bearer " + token);
  KV_FUZZ_CHECK(httpapi::networkserver::BearerDeviceToken(again) == token, value);
  return 0;
}
