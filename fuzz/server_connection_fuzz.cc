// Server connection documents and the origin rules: the decoders never fail
// badly; an accepted document has its fixed format, an origin the public
// origin rules accept and a parsed CA; a document the timed parse accepts
// passes the structural one too.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/bootstrap/server_tls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto decoded = bootstrap::DecodeServerConnection(text);
  if (decoded) {
    KV_FUZZ_CHECK(decoded->format == bootstrap::kConnectionFormat && decoded->version == 1,
                  decoded->format);
  }
  auto structure = bootstrap::ParseServerConnectionStructure(text);
  if (structure) {
    KV_FUZZ_CHECK(decoded.has_value(), text);
    KV_FUZZ_CHECK(bootstrap::ServerPublicOriginHost(structure->document.origin).has_value(),
                  structure->document.origin);
    KV_FUZZ_CHECK(structure->ca.IsCA(), "accepted a CA that is not one");
  }
  // 2030-01-01T00:00:00Z
  const clock::Instant at{std::chrono::seconds(1893456000)};
  auto full = bootstrap::ParseServerConnection(text, at);
  if (full) {
    KV_FUZZ_CHECK(structure.has_value(), text);
    KV_FUZZ_CHECK(full->device_token.empty(), "a device token from a document");
  }

  // The same bytes as a listen address and an origin.
  fuzz::Input in(data, size);
  const std::string_view listen = in.Until('\n');
  const std::string_view origin = in.Rest();
  auto host = bootstrap::ServerListenerHost(listen, origin);
  if (host) {
    KV_FUZZ_CHECK(bootstrap::ServerTLSHost(*host), *host);
    auto again = bootstrap::ServerPublicOriginHost(origin);
    KV_FUZZ_CHECK(again.has_value() && *again == *host, origin);
  }
  return 0;
}
