#include "app/startup/config.h"

#include "internal/platform/httpx/dialer.h"

namespace kalvento::app::startup {

std::string Config::ListenAddr() const {
  if (native_server_) return native_server_->listen_addr;
  return inner_.listen_addr;
}

std::string Config::ProbeAddr() const {
  auto split = httpx::SplitHostPort(inner_.listen_addr);
  if (!split) return inner_.listen_addr;
  auto [host, port] = *split;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

std::string Config::PublicOrigin() const {
  if (!inner_.public_origin) return "";
  return inner_.public_origin->String();
}

Config Config::WithListenAddr(std::string addr) const {
  Config copy = *this;
  copy.inner_.listen_addr = std::move(addr);
  return copy;
}

}  // namespace kalvento::app::startup
