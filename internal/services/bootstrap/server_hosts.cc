#include <charconv>

#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/server_tls.h"

namespace kalvento::bootstrap {
namespace {

constexpr std::size_t kMaxPublicOrigin = 2048;

bool IsIPLiteral(std::string_view host) {
  auto ip = netaddr::ParseAddr(host);
  return ip && ip->Zone().empty();
}

// Brackets enclose an IPv6 literal and nothing else: "[1.2.3.4]" or
// "[server.lan]" is no host.
bool BracketsHoldIPv6(std::string_view written, std::string_view host) {
  if (!written.starts_with('[')) return true;
  auto ip = netaddr::ParseAddr(host);
  return ip && ip->Is6();
}

bool ValidLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  for (unsigned char c : label) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool Unspecified(const netaddr::Addr& ip) {
  const netaddr::Addr plain = ip.Unmap();
  if (plain.Is4()) return plain.As4() == std::array<std::uint8_t, 4>{};
  return plain.As16() == std::array<std::uint8_t, 16>{};
}

bool Multicast(const netaddr::Addr& ip) {
  const netaddr::Addr plain = ip.Unmap();
  if (plain.Is4()) return (plain.As4()[0] & 0xf0) == 0xe0;
  return plain.As16()[0] == 0xff;
}

// host:port, an IPv6 host in brackets; false when the text does not split.
bool SplitHostPort(std::string_view text, std::string_view& host, std::string_view& port) {
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (!BracketsHoldIPv6(text, host)) return false;
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return false;
  }
  return host.find_first_of("[]") == std::string_view::npos &&
         port.find_first_of("[]") == std::string_view::npos;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool ServerTLSHost(std::string_view host) {
  if (IsIPLiteral(host)) return true;
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!ValidLabel(label)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool ServerTLSPort(std::string_view port) {
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

errs::Result<std::string> ServerPublicOriginHost(std::string_view origin) {
  if (origin.size() > kMaxPublicOrigin || origin.find_first_of("?#") != std::string_view::npos) {
    return errs::Fail(kErrInvalidProfile);
  }
  auto url = urlx::Parse(origin);
  if (!url || url->scheme != "https" || !url->opaque.empty() || url->user || !url->path.empty() ||
      !url->raw_query.empty() || url->force_query || !url->fragment.empty()) {
    return errs::Fail(kErrInvalidProfile);
  }
  const std::string host = url->Hostname();
  if (!ServerTLSHost(host) || !BracketsHoldIPv6(url->host, host)) {
    return errs::Fail(kErrInvalidProfile);
  }
  const std::string port = url->Port();
  if (url->host.ends_with(':') || (!port.empty() && !ServerTLSPort(port))) {
    return errs::Fail(kErrInvalidProfile);
  }
  if (auto ip = netaddr::ParseAddr(host); ip && (Unspecified(*ip) || Multicast(*ip))) {
    return errs::Fail(kErrInvalidProfile);
  }
  return host;
}

errs::Result<std::string> ServerListenerHost(std::string_view listen_addr,
                                             std::string_view origin) {
  std::string_view host;
  std::string_view port;
  if (!SplitHostPort(listen_addr, host, port) || !ServerTLSHost(host) || !ServerTLSPort(port) ||
      listen_addr.empty() || IsSpace(listen_addr.front()) || IsSpace(listen_addr.back())) {
    return errs::Fail(kErrInvalidProfile);
  }
  return ServerPublicOriginHost(origin);
}

}  // namespace kalvento::bootstrap
