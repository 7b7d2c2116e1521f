// Certificate files read from a card: any content either fails with the
// component's failures or yields a certificate whose DER is the content's
// leading element and reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/smartcard/certificate.h"
#include "devices/smartcard/errors.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  using namespace kalvento::devices::smartcard;
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  auto cert = ParseCertificate(content, 0x86, devices::Mode::kHardware);
  if (!cert) {
    KV_FUZZ_CHECK(errs::Is(cert.error(), kErrNoCertificate) || cert.error() == kErrNoHolderName,
                  cert.error().Message());
    return 0;
  }
  KV_FUZZ_CHECK(content.starts_with(cert->der), "DER is not the leading element");
  KV_FUZZ_CHECK(!cert->common_name.empty(), "no holder name");
  KV_FUZZ_CHECK(cert->fingerprint.size() == 16, cert->fingerprint);
  KV_FUZZ_CHECK((!cert->serial.empty() && !cert->serial.starts_with("0")) || cert->serial == "0",
                cert->serial);
  auto again = ParseCertificate(cert->der, 0x84, devices::Mode::kSimulator);
  KV_FUZZ_CHECK(again.has_value() && again->der == cert->der && again->subject == cert->subject &&
                    again->serial == cert->serial,
                "reparse differs");
  return 0;
}
