#pragma once

// Internal to the server's .cc files: the TLS server context built from a
// checked TLSConfig.

#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/server.h"

namespace kalvento::httpx::srv {

// Checks the configuration, parses its PEM identities (each private key must
// match its certificate) and builds a server context offering TLS 1.3 and
// up to max_version, with ALPN "http/1.1".
errs::Result<std::unique_ptr<boost::asio::ssl::context>> NewTLSContext(const TLSConfig& config);

}  // namespace kalvento::httpx::srv
