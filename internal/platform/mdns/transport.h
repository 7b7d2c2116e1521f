#pragma once

// The carrier of printer discovery queries: one-shot multicast DNS. The query
// goes once to the multicast DNS groups on every usable interface at the same
// time, from a socket bound to the interface's own address and a port of the
// system's choosing, and every datagram that comes back within one answer
// window is collected. Answers are not decoded here. Only answers from
// senders on the interface's own links are kept: anyone on the LAN may
// answer, and an answer from beyond the link is not a neighbour's printer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/netaddr/netaddr.h"

namespace kalvento::mdns {

inline const errs::Error kErrNoMulticastInterface =
    errs::New("printer: no interface can carry multicast");

inline constexpr std::chrono::nanoseconds kMDNSWindow = std::chrono::seconds(3);
// The largest datagram kept; longer ones are cut to this size.
inline constexpr std::size_t kMDNSMaxDatagram = 9000;

// An address and port; the zone of a link-local IPv6 address names the
// interface it is reached through.
struct UDPAddr {
  netaddr::Addr ip;
  std::uint16_t port = 0;

  // "224.0.0.251:5353", "[ff02::fb%eth0]:5353".
  std::string String() const;
  // The same without an IPv6 zone.
  std::string StringWithoutZone() const;
};

// 224.0.0.251:5353, then [ff02::fb]:5353.
std::vector<UDPAddr> DefaultMDNSDestinations();

// A network interface as the platform lists it.
struct NetInterface {
  int index = 0;
  int mtu = 0;
  std::string name{};
  std::string hardware_addr{};  // "aa:bb:..", empty when there is none
  bool up = false;
  bool broadcast = false;
  bool loopback = false;
  bool point_to_point = false;
  bool multicast = false;
};

// An address of an interface with the length of its network prefix.
struct InterfacePrefix {
  netaddr::Addr ip;
  int bits = 0;
};

using InterfaceLister = std::function<errs::Result<std::vector<NetInterface>>()>;

// Every interface of the system.
errs::Result<std::vector<NetInterface>> SystemInterfaces();
// The interfaces that are up, not loopback, multicast-capable, not
// point-to-point and worth querying.
errs::Result<std::vector<NetInterface>> MulticastInterfaces();
bool WorthQuerying(const NetInterface& iface);
// True when some address is IPv4 (link-local included), IPv4-mapped, or IPv6
// outside fe80::/10: an interface with only IPv6 link-local addresses has
// nothing a printer could be dialled from.
bool HasDialableAddress(const std::vector<InterfacePrefix>& addresses);
// The interface's addresses that carry a prefix, IPv4-mapped ones as IPv4, in
// the platform's order; "interface has no address" when there is none.
errs::Result<std::vector<InterfacePrefix>> InterfaceAddrs(const NetInterface& iface);
// A destination in ff02::/16 gets the interface's name as its zone.
UDPAddr WithZone(UDPAddr destination, const NetInterface& iface);
// Whether a sender lies inside one of the interface's prefixes; an IPv6
// link-local sender is always on the link it was received on.
bool OnLink(const netaddr::Addr& sender, const std::vector<InterfacePrefix>& prefixes);

// Answers and failures may both be present: the failure names the
// interfaces that failed, the answers are the others'.
struct QueryResult {
  std::vector<std::string> answers;
  errs::Error error;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual QueryResult Query(const ctx::Context& c, std::string_view query) = 0;
};

class MulticastTransport final : public Transport {
 public:
  // Empty: DefaultMDNSDestinations.
  std::vector<UDPAddr> destinations;
  // Absent: MulticastInterfaces.
  InterfaceLister interfaces;
  // How long answers are awaited; zero or less: 3 s. An earlier deadline of
  // the caller's context ends the wait sooner.
  std::chrono::nanoseconds window{0};

  // Each interface in a task of its own, and the destinations of one
  // interface at the same time, so that every group's answers arrive within
  // the one window. The sockets are closed before Query returns.
  QueryResult Query(const ctx::Context& c, std::string_view query) override;
};

}  // namespace kalvento::mdns
