#pragma once

// The server connection document ("kalvento-server-connection.json"): the
// server's public https origin, its own CA certificate, which a workstation
// trusts as the only root for that server, and the demo flag.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/x509.h"
#include "internal/services/bootstrap/profile.h"

namespace kalvento::bootstrap {

inline constexpr std::string_view kConnectionFormat = "kalvento-server-connection";
inline constexpr std::size_t kConnectionDocumentCap = 65536;

struct ServerConnectionDocument {
  bool demo = false;
  std::string format;
  std::int64_t version = 0;
  std::string origin;
  std::string ca_certificate_pem;
};

// The document of a listener whose TLS material is valid at `now`.
errs::Result<std::string> ExportServerConnectionMode(const ServerListener& listener,
                                                     clock::Instant now, bool demo);

// The full check at `now` (the CA must verify as its own chain then); the
// result has no device token.
errs::Result<ServerConnection> ParseServerConnection(std::string_view document, clock::Instant now);

struct ParsedServerConnection {
  ServerConnectionDocument document;
  ossl::Certificate ca;
};
// Form and content without the time.
errs::Result<ParsedServerConnection> ParseServerConnectionStructure(std::string_view document);

// The strict decoder: the five members by exact name, each at most once,
// all but demo required, nothing but white space after the object.
errs::Result<ServerConnectionDocument> DecodeServerConnection(std::string_view document);

}  // namespace kalvento::bootstrap
