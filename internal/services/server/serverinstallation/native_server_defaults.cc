#include "internal/services/server/serverinstallation/native_server_defaults.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#include "internal/platform/netaddr/netaddr.h"

namespace kalvento::app::installation {
namespace {

struct DefaultsCandidate {
  std::array<std::uint8_t, 4> octets;
  int index = 0;
  bool private_range = false;
};

bool DefaultsPrivate4(const std::array<std::uint8_t, 4>& a) {
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168);
}

// Global unicast IPv4 that is neither loopback nor link-local: not
// unspecified, not the broadcast address, not 127/8, not multicast, not
// 169.254/16.
bool DefaultsUsable4(const std::array<std::uint8_t, 4>& a) {
  if (a == std::array<std::uint8_t, 4>{0, 0, 0, 0}) return false;
  if (a == std::array<std::uint8_t, 4>{255, 255, 255, 255}) return false;
  if (a[0] == 127) return false;
  if (a[0] >= 224 && a[0] <= 239) return false;
  if (a[0] == 169 && a[1] == 254) return false;
  return true;
}

std::optional<std::array<std::uint8_t, 4>> DefaultsIPv4(std::string_view text) {
  std::optional<netaddr::Addr> addr = netaddr::ParseAddr(text);
  if (!addr) return std::nullopt;
  const netaddr::Addr plain = addr->Unmap();
  if (!plain.Is4()) return std::nullopt;
  return plain.As4();
}

}  // namespace

NativeServerDefaults NativeNetworkDefaults(const NativeInterfaceLister& interfaces) {
  NativeServerDefaults out;
  out.listen_addr = "0.0.0.0:" + std::string(kNativeServerPort);
  if (!interfaces) return out;
  errs::Result<std::vector<NativeServerInterface>> listed = interfaces();
  if (!listed) return out;
  std::vector<DefaultsCandidate> candidates;
  for (const NativeServerInterface& iface : *listed) {
    if ((iface.flags & IFF_UP) == 0) continue;
    if ((iface.flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) != 0) continue;
    for (const std::string& text : iface.addresses) {
      std::optional<std::array<std::uint8_t, 4>> octets = DefaultsIPv4(text);
      if (!octets || !DefaultsUsable4(*octets)) continue;
      candidates.push_back({*octets, iface.index, DefaultsPrivate4(*octets)});
    }
  }
  if (candidates.empty()) return out;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const DefaultsCandidate& a, const DefaultsCandidate& b) {
                     if (a.private_range != b.private_range) return a.private_range;
                     if (a.index != b.index) return a.index < b.index;
                     return a.octets < b.octets;
                   });
  out.origin = "https://" + netaddr::Addr::From4(candidates.front().octets).String() + ":" +
               std::string(kNativeServerPort);
  return out;
}

errs::Result<std::vector<NativeServerInterface>> DiscoverNativeServerInterfaces() {
  struct ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0)
    return errs::Fail(errs::Errorf("getifaddrs: %s", std::strerror(errno)));
  // One record per interface name, in the order the system lists them.
  std::vector<NativeServerInterface> out;
  std::map<std::string, std::size_t> by_name;
  for (struct ifaddrs* it = head; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr) continue;
    const std::string name = it->ifa_name;
    auto [pos, fresh] = by_name.try_emplace(name, out.size());
    if (fresh) {
      NativeServerInterface iface;
      iface.index = static_cast<int>(::if_nametoindex(it->ifa_name));
      iface.flags = it->ifa_flags;
      out.push_back(std::move(iface));
    }
    if (it->ifa_addr == nullptr) continue;
    std::array<char, INET6_ADDRSTRLEN> buf{};
    const void* raw = nullptr;
    const int family = it->ifa_addr->sa_family;
    if (family == AF_INET) {
      raw = &reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr)->sin_addr;
    } else if (family == AF_INET6) {
      raw = &reinterpret_cast<const struct sockaddr_in6*>(it->ifa_addr)->sin6_addr;
    } else {
      continue;
    }
    if (::inet_ntop(family, raw, buf.data(), buf.size()) == nullptr) continue;
    out[pos->second].addresses.emplace_back(buf.data());
  }
  ::freeifaddrs(head);
  return out;
}

}  // namespace kalvento::app::installation
