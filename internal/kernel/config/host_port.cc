#include <string>

#include "internal/kernel/config/steps.h"

namespace kalvento::config {

std::optional<HostPort> SplitHostPort(std::string_view text) {
  const std::size_t last_colon = text.rfind(':');
  if (last_colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  std::size_t open_from = 0;
  std::size_t close_from = 0;
  if (text.front() == '[') {
    // The first "]" must stand right before the last ":".
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 != last_colon) return std::nullopt;
    host = text.substr(1, close - 1);
    open_from = 1;
    close_from = close + 1;
  } else {
    host = text.substr(0, last_colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (text.substr(open_from).find('[') != std::string_view::npos) return std::nullopt;
  if (text.substr(close_from).find(']') != std::string_view::npos) return std::nullopt;
  return HostPort{std::string(host), std::string(text.substr(last_colon + 1))};
}

std::optional<netaddr::Addr> ParseIP(std::string_view text) {
  auto addr = netaddr::ParseAddr(text);
  if (!addr || !addr->Zone().empty()) return std::nullopt;
  return addr;
}

}  // namespace kalvento::config
