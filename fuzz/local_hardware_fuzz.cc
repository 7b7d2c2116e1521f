// The workstation's local-hardware record: a payload that decodes holds only
// valid parts and encodes to a text that decodes to the same encoding; any
// bytes opened as the sealed file under a fixed key fail cleanly.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/services/bootstrap/sealed_record.h"
#include "internal/services/localhardware/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  using services::localhardware::DecodeNetworkHardwarePayload;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto payload = DecodeNetworkHardwarePayload(text);
  if (payload) {
    auto encoded = jsonx::Encode(*payload);
    KV_FUZZ_CHECK(encoded.has_value(), std::string(text));
    auto again = DecodeNetworkHardwarePayload(*encoded);
    KV_FUZZ_CHECK(again.has_value(), *encoded);
    KV_FUZZ_CHECK(jsonx::Encode(*again).value_or("") == *encoded, *encoded);
  } else {
    KV_FUZZ_CHECK(errs::Is(payload.error(), keyvault::kErrKeyInvalid), payload.error().Message());
  }

  static const crypto::Keyring ring = bootstrap::ProfileKeyring(std::string(32, '\x42')).value();
  const services::localhardware::NetworkHardwareRecord record("/nonexistent/devices.sealed", ring);
  auto opened = record.Decode(text);
  KV_FUZZ_CHECK(!opened, std::string(text));
  return 0;
}
