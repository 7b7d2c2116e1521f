/*
 * Implements the parts of the configuration record that need more than returning a field. The
 * address methods choose between the native listener and the configured address or rewrite the
 * latter, and WithNetworkConnection checks a server connection before storing it. Nothing here
 * opens a connection or reads a file.
 */
#include "internal/services/startup/config.h"

#include "internal/platform/httpx/dialer.h"
#include "internal/services/bootstrap/errors.h"

namespace kalvento::app::startup {

std::string Config::ListenAddr() const {
  if (native_server_) return native_server_->listen_addr;
  return inner_.listen_addr;
}

std::string Config::ProbeAddr() const {
  auto split = httpx::SplitHostPort(inner_.listen_addr);
  // An address that does not split into host and port, such as "server.local", is passed back
  // unchanged.
  if (!split) return inner_.listen_addr;
  auto [host, port] = *split;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  // A colon left in the host means an IPv6 address whose brackets the split removed. They are put
  // back so that the port stays distinct: "::1" and "9000" become "[::1]:9000".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

std::string Config::PublicOrigin() const {
  if (!inner_.public_origin) return "";
  return inner_.public_origin->String();
}

errs::Result<void> Config::WithNetworkConnection(bool demo, std::string_view origin,
                                                 std::string_view ca_certificate_pem,
                                                 const ossl::SecretBytes& device_token,
                                                 std::int64_t response_limit) {
  // A temporary record that exists only for the validity check; what is stored is built separately
  // below.
  bootstrap::ServerConnection connection{.demo = demo,
                                         .origin = std::string(origin),
                                         .ca_certificate = std::string(ca_certificate_pem),
                                         .device_token = std::string(device_token.view())};
  const bool valid = bootstrap::ValidServerConnection(connection);
  // The check's copy of the token goes with it.
  ossl::Wipe(connection.device_token);
  // Tested after the wipe, so the token copy is cleared on the refusal path too.
  if (!valid) return errs::Fail(bootstrap::kErrInvalidProfile);
  if (response_limit <= 0) return errs::Fail(kErrNetworkResponseLimit);
  // Filled completely before it is moved into network_, so both refusals above leave an earlier
  // connection in place.
  NetworkConnection attached;
  attached.document.demo = demo;
  attached.document.format = std::string(bootstrap::kConnectionFormat);
  attached.document.version = 1;
  attached.document.origin = std::string(origin);
  attached.document.ca_certificate_pem = std::string(ca_certificate_pem);
  attached.device_token = device_token;
  attached.response_limit = response_limit;
  network_ = std::move(attached);
  return {};
}

Config Config::WithListenAddr(std::string addr) const {
  // Copies the whole record, including an attached connection with its device token.
  Config copy = *this;
  copy.inner_.listen_addr = std::move(addr);
  return copy;
}

}  // namespace kalvento::app::startup
