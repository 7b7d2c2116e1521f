#include "internal/kernel/auth/client_address.h"

#include <optional>

#include "internal/platform/netaddr/netaddr.h"

namespace kalvento::auth {
namespace {

// An IPv4 or IPv6 address without a zone.
bool IsIP(std::string_view text) {
  const std::optional<netaddr::Addr> addr = netaddr::ParseAddr(text);
  return addr && addr->Zone().empty();
}

std::string_view TrimASCIISpace(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The host of "host:port" or "[host]:port"; nothing when the text is not of
// that form (no port, stray brackets, several colons outside brackets).
std::optional<std::string_view> SplitHost(std::string_view hostport) {
  const std::size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  if (!hostport.empty() && hostport.front() == '[') {
    const std::size_t end = hostport.find(']');
    if (end == std::string_view::npos || end + 1 != colon) return std::nullopt;
    host = hostport.substr(1, end - 1);
  } else {
    host = hostport.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  const std::string_view port = hostport.substr(colon + 1);
  if (host.find_first_of("[]") != std::string_view::npos ||
      port.find_first_of("[]") != std::string_view::npos) {
    return std::nullopt;
  }
  return host;
}

}  // namespace

std::string_view ClientAddress(std::string_view remote_addr, std::string_view forwarded_for,
                               bool trust_proxy) {
  if (trust_proxy && !forwarded_for.empty()) {
    const std::size_t comma = forwarded_for.rfind(',');
    const std::string_view last = TrimASCIISpace(
        comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    if (IsIP(last)) return last;
  }
  if (const std::optional<std::string_view> host = SplitHost(remote_addr)) {
    if (IsIP(*host)) return *host;
  } else if (IsIP(remote_addr)) {
    return remote_addr;
  }
  return "unknown";
}

}  // namespace kalvento::auth
