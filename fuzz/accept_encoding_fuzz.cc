// Accept-Encoding values of the web application's file handler: any header
// picks a stored form, never one that is not stored, and a form the header
// refuses last with q=0 is never sent.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/httpapi/webstatic/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento::httpapi::webstatic;
  const std::string header(reinterpret_cast<const char*>(data), size);
  for (int bits = 0; bits < 4; ++bits) {
    const StoredForms stored{.gzip = (bits & 1) != 0, .brotli = (bits & 2) != 0};
    const Coding coding = ChooseCoding(header, stored);
    if (coding == Coding::kGzip) KV_FUZZ_CHECK(stored.gzip, header);
    if (coding == Coding::kBrotli) KV_FUZZ_CHECK(stored.brotli, header);
    if (header.find_first_not_of(" \t") == std::string::npos) {
      KV_FUZZ_CHECK(coding == Coding::kIdentity, header);
    }
  }
  const StoredForms both{.gzip = true, .brotli = true};
  // Refusing both codings last sends the plain form whatever came before.
  KV_FUZZ_CHECK(ChooseCoding(header + ",br;q=0,gzip;q=0", both) == Coding::kIdentity, header);
  return 0;
}
