// PEM and certificate reading: a block the reader accepts is written back
// by the encoder to a text that reads as the same bytes; the CA and
// certificate checks never fail badly.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/ossl/pem.h"
#include "internal/services/bootstrap/server_tls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto block = ossl::DecodePEM(text)) {
    KV_FUZZ_CHECK(block->rest.size() < text.size(), text);
    const std::string written = ossl::EncodePEM(block->block.type, block->block.bytes);
    auto reread = ossl::DecodePEM(written);
    KV_FUZZ_CHECK(reread && reread->block.bytes == block->block.bytes && reread->rest.empty(),
                  written);
  }
  for (std::string_view type : {"CERTIFICATE", "PRIVATE KEY"}) {
    if (auto der = bootstrap::ServerTLSPEM(text, type)) {
      const std::string written = ossl::EncodePEM(type, *der);
      auto again = bootstrap::ServerTLSPEM(written, type);
      KV_FUZZ_CHECK(written.size() > 16384 || (again && *again == *der), written);
    }
  }
  if (auto ca = bootstrap::ParseServerCA(text)) {
    KV_FUZZ_CHECK(ca->IsCA() && ca->SelfSigned(), text);
  }
  if (bootstrap::HoldsCertificate(text)) {
    KV_FUZZ_CHECK(text.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos, text);
  }
  return 0;
}
