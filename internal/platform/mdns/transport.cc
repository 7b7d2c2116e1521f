/*
 * Sends one multicast DNS query out of each interface at once and gathers the raw reply datagrams,
 * which it does not parse. A query first lists the interfaces, then opens one socket per interface
 * and destination, sending each query as its socket is made. All the sockets are then polled
 * together on the calling thread until a shared deadline or the end of the context. Replies from
 * senders off the interface's link are dropped. Errors are kept per exchange and folded into one
 * per interface at the end, so a result can hold both answers and an error.
 */
#include "internal/platform/mdns/transport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"

namespace kalvento::mdns {
namespace {

// Callers pass errno straight away, since a later call, such as the close of a socket, may
// overwrite it.
errs::Error MDNSError(int err) { return errs::New(std::strerror(err)); }

// How long one poll for answers waits: until the deadline, but never longer
// than a short slice, so that an ended context is seen soon.
int PollMillis(ctx::SteadyTime deadline) {
  using std::chrono::milliseconds;
  // Rounding up keeps the last fraction of a millisecond from becoming a zero timeout that would
  // spin: 7.2 ms left waits 8, 500 ms waits 20. A deadline already past gives a negative value,
  // which is raised to 0 because poll takes a negative timeout as no limit at all.
  const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(
      std::clamp<milliseconds>(left, milliseconds(0), milliseconds(20)).count());
}

// Closes the socket on every way out.
class UDPSocket {
 public:
  // Owns one descriptor, with -1 meaning no socket. It can be moved but not copied, so a
  // descriptor has a single owner and is closed once.
  explicit UDPSocket(int fd = -1) : fd_(fd) {}
  UDPSocket(const UDPSocket&) = delete;
  UDPSocket& operator=(const UDPSocket&) = delete;
  UDPSocket(UDPSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UDPSocket& operator=(UDPSocket&& other) noexcept {
    if (this != &other) {
      // The socket held so far is closed first; otherwise its descriptor would leak when
      // overwritten.
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UDPSocket() { Close(); }
  int fd() const { return fd_; }
  // May be called again at no cost. The -1 it leaves behind is also how RunExchanges knows to skip
  // a finished exchange.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Tests for fe80::/10. The mask keeps the top two bits of the second byte, so febf:: matches (0xbf
// & 0xc0 is 0x80) and fec0:: does not.
bool IsIPv6LinkLocal(const netaddr::Addr& ip) {
  const auto b = ip.As16();
  return ip.Is6() && !ip.Is4In6() && b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
}

int NetmaskBits(const sockaddr* mask) {
  if (mask == nullptr) return -1;
  const std::uint8_t* bytes = nullptr;
  std::size_t n = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const std::uint8_t*>(
        &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
    n = 16;
  } else {
    return -1;
  }
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits += __builtin_popcount(bytes[i]);
  return bits;
}

// Entries of other families, such as the link-layer ones getifaddrs also lists, give nothing. An
// IPv6 scope id is not carried over, so the result has no zone.
std::optional<netaddr::Addr> SocketIP(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    std::array<std::uint8_t, 4> o{};
    std::memcpy(o.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return netaddr::Addr::From4(o);
  }
  if (sa->sa_family == AF_INET6) {
    std::array<std::uint8_t, 16> b{};
    std::memcpy(b.data(), reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr, 16);
    return netaddr::Addr::From16(b);
  }
  return std::nullopt;
}

// The socket address of ip:port; a link-local IPv6 address is scoped to
// scope (an interface index), since it means nothing without its link.
sockaddr_storage SocketAddrOf(const netaddr::Addr& ip, std::uint16_t port, unsigned scope,
                              socklen_t& len) {
  sockaddr_storage ss{};
  if (ip.Is4()) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    const auto o = ip.As4();
    std::memcpy(&sin->sin_addr, o.data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    const auto b = ip.As16();
    std::memcpy(sin6->sin6_addr.s6_addr, b.data(), 16);
    // Multicast addresses get the scope too: ff02::fb exists on every link, and the kernel needs
    // the index to choose one. Other addresses keep scope 0.
    if (b[0] == 0xff || IsIPv6LinkLocal(ip)) sin6->sin6_scope_id = scope;
    len = sizeof(sockaddr_in6);
  }
  return ss;
}

// "aa:bb:cc:dd:ee:ff" of a link-layer entry; empty for a link without one.
std::string LinkLayerText(const sockaddr* sa) {
  if (sa == nullptr || sa->sa_family != AF_PACKET) return "";
  const auto* ll = reinterpret_cast<const sockaddr_ll*>(sa);
  std::string out;
  // sll_addr holds eight bytes, so a longer hardware address is cut there rather than read past
  // the array.
  for (int i = 0; i < ll->sll_halen && i < 8; ++i) {
    if (i > 0) out.push_back(':');
    out += format::Sprintf("%02x", static_cast<unsigned>(ll->sll_addr[i]));
  }
  return out;
}

// One query to one destination from one address of an interface: its
// socket, once the query is sent, and what it received.
struct Exchange {
  // The position in the list of interfaces being queried, which also indexes their prefixes and
  // errors; it is not the kernel's interface index.
  std::size_t interface = 0;
  UDPAddr destination;
  UDPSocket sock;
  QueryResult result;
};

// Opens the exchange's socket on the local address and sends the query;
// a failure is the exchange's error and leaves no socket.
void Send(Exchange& e, const netaddr::Addr& local, std::string_view query, unsigned scope) {
  const int family = local.Is4() ? AF_INET : AF_INET6;
  UDPSocket sock(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.fd() < 0) {
    e.result.error = MDNSError(errno);
    return;
  }
  socklen_t local_len = 0;
  // Port 0 lets the kernel pick a free port, and replies come back to it by unicast, as the socket
  // joins no group. No multicast interface option is set, so for IPv4 the bound source address is
  // what ties the query to its interface.
  const sockaddr_storage local_sa = SocketAddrOf(local, 0, scope, local_len);
  if (::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&local_sa), local_len) != 0) {
    e.result.error = MDNSError(errno);
    return;
  }
  // A zone in the destination names its own interface and wins over the index passed in.
  const unsigned dest_scope =
      e.destination.ip.Zone().empty() ? scope : ::if_nametoindex(e.destination.ip.Zone().c_str());
  socklen_t dest_len = 0;
  const sockaddr_storage dest_sa =
      SocketAddrOf(e.destination.ip, e.destination.port, dest_scope, dest_len);
  if (::sendto(sock.fd(), query.data(), query.size(), 0,
               reinterpret_cast<const sockaddr*>(&dest_sa), dest_len) < 0) {
    e.result.error = MDNSError(errno);
    return;
  }
  // Handed over only after the query went out. On the earlier returns the local object closes the
  // socket and the exchange keeps -1, so it is never polled.
  e.sock = std::move(sock);
}

// Reads every datagram waiting on the exchange's socket. Datagrams from
// senders off the interface's links are dropped; a read failure ends the
// exchange with its error.
void Receive(const ctx::Context& c, Exchange& e, const std::vector<InterfacePrefix>& prefixes) {
  std::array<char, kMDNSMaxDatagram> buffer{};
  for (;;) {
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    // UDP keeps message boundaries, so each call yields one datagram, and a length of 0 is an
    // empty datagram rather than an end of stream.
    const ssize_t n = ::recvfrom(e.sock.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR) continue;
      // A failure after the context has ended is not recorded. Answers read before a failure stay
      // in the result.
      if (!c.Done()) e.result.error = MDNSError(errno);
      e.sock.Close();
      return;
    }
    const auto sender = SocketIP(reinterpret_cast<const sockaddr*>(&from));
    if (!sender || !OnLink(*sender, prefixes)) continue;
    e.result.answers.emplace_back(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Every exchange at the same time against the one deadline, on the calling
// thread: the sockets are polled together until the deadline or the
// context's end.
void RunExchanges(const ctx::Context& c, std::vector<Exchange>& exchanges,
                  const std::vector<std::vector<InterfacePrefix>>& prefixes,
                  ctx::SteadyTime deadline) {
  // Both lists are rebuilt each round because Receive may close sockets, and they stay in step:
  // owners[i] is the exchange behind polled[i]. The pointers hold because exchanges is not resized
  // here.
  std::vector<pollfd> polled;
  std::vector<Exchange*> owners;
  while (!c.Done() && std::chrono::steady_clock::now() < deadline) {
    polled.clear();
    owners.clear();
    for (Exchange& e : exchanges) {
      if (e.sock.fd() < 0) continue;
      polled.push_back(pollfd{.fd = e.sock.fd(), .events = POLLIN, .revents = 0});
      owners.push_back(&e);
    }
    if (polled.empty()) return;
    const int ready = ::poll(polled.data(), polled.size(), PollMillis(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Built once, before the closes below can change errno. A failed poll says nothing about a
      // single socket, so it ends all the open exchanges.
      const errs::Error failed = MDNSError(errno);
      for (Exchange* e : owners) {
        if (!c.Done()) e->result.error = failed;
        e->sock.Close();
      }
      return;
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      // Any event counts, not just POLLIN: on an error event the read in Receive picks up the
      // socket's error.
      if (polled[i].revents != 0) Receive(c, *owners[i], prefixes[owners[i]->interface]);
    }
  }
}

}  // namespace

std::string UDPAddr::String() const {
  if (ip.Is4()) return format::Sprintf("%s:%d", ip.String(), port);
  return format::Sprintf("[%s]:%d", ip.String(), port);
}

// Rebuilding the address from its bytes drops the zone. Query uses this form in errors that
// already start with the interface's name.
std::string UDPAddr::StringWithoutZone() const {
  UDPAddr plain = *this;
  if (plain.ip.Is6()) plain.ip = netaddr::Addr::From16(plain.ip.As16());
  return plain.String();
}

std::vector<UDPAddr> DefaultMDNSDestinations() {
  return {UDPAddr{.ip = netaddr::Addr::From4({224, 0, 0, 251}), .port = 5353},
          UDPAddr{.ip = *netaddr::ParseAddr("ff02::fb"), .port = 5353}};
}

errs::Result<std::vector<NetInterface>> SystemInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return errs::Fail(MDNSError(errno));
  std::vector<NetInterface> out;
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    NetInterface* known = nullptr;
    // getifaddrs gives an entry per address, so an interface turns up several times; entries are
    // merged by name.
    for (NetInterface& k : out) known = k.name == ifa->ifa_name ? &k : known;
    if (known != nullptr) {
      // The hardware address comes only with the link-layer entry, which need not be the first one
      // seen for the interface.
      if (known->hardware_addr.empty()) known->hardware_addr = LinkLayerText(ifa->ifa_addr);
      continue;
    }
    NetInterface iface;
    iface.name = ifa->ifa_name;
    iface.index = static_cast<int>(::if_nametoindex(ifa->ifa_name));
    iface.hardware_addr = LinkLayerText(ifa->ifa_addr);
    const unsigned flags = ifa->ifa_flags;
    iface.up = (flags & IFF_UP) != 0;
    iface.broadcast = (flags & IFF_BROADCAST) != 0;
    iface.loopback = (flags & IFF_LOOPBACK) != 0;
    iface.point_to_point = (flags & IFF_POINTOPOINT) != 0;
    iface.multicast = (flags & IFF_MULTICAST) != 0;
    if (probe >= 0) {
      ifreq req{};
      // The request is zeroed and one byte is held back, so the name stays terminated. If the
      // probe socket or the ioctl fails, the MTU keeps its default and the interface is still
      // listed.
      std::strncpy(req.ifr_name, ifa->ifa_name, IFNAMSIZ - 1);
      if (::ioctl(probe, SIOCGIFMTU, &req) == 0) iface.mtu = req.ifr_mtu;
    }
    out.push_back(std::move(iface));
  }
  if (probe >= 0) ::close(probe);
  ::freeifaddrs(list);
  return out;
}

errs::Result<std::vector<NetInterface>> MulticastInterfaces() {
  KV_ASSIGN_OR_RETURN(std::vector<NetInterface> all, SystemInterfaces());
  std::vector<NetInterface> out;
  for (NetInterface& iface : all) {
    // WorthQuerying comes last because it lists the system's addresses again for each interface it
    // is asked about.
    if (iface.up && !iface.loopback && iface.multicast && !iface.point_to_point &&
        WorthQuerying(iface)) {
      out.push_back(std::move(iface));
    }
  }
  return out;
}

bool WorthQuerying(const NetInterface& iface) {
  const auto addrs = InterfaceAddrs(iface);
  // An interface whose addresses cannot be read, or that has none, is passed over without an
  // error.
  return addrs && HasDialableAddress(*addrs);
}

bool HasDialableAddress(const std::vector<InterfacePrefix>& addresses) {
  for (const InterfacePrefix& a : addresses) {
    if (a.ip.Is4() || a.ip.Is4In6() || !IsIPv6LinkLocal(a.ip)) return true;
  }
  return false;
}

errs::Result<std::vector<InterfacePrefix>> InterfaceAddrs(const NetInterface& iface) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return errs::Fail(MDNSError(errno));
  std::vector<InterfacePrefix> out;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (iface.name != ifa->ifa_name) continue;
    const auto ip = SocketIP(ifa->ifa_addr);
    const int bits = NetmaskBits(ifa->ifa_netmask);
    if (!ip || bits < 0) continue;
    out.push_back(InterfacePrefix{.ip = ip->Unmap(), .bits = ip->Is4In6() ? bits - 96 : bits});
  }
  ::freeifaddrs(list);
  if (out.empty()) return errs::Fail(errs::New("interface has no address"));
  return out;
}

UDPAddr WithZone(UDPAddr destination, const NetInterface& iface) {
  const auto b = destination.ip.As16();
  // Only ff02::/16, the link-local multicast scope, is tied to the interface; other destinations
  // come back unchanged.
  if (destination.ip.Is6() && b[0] == 0xff && b[1] == 0x02) {
    destination.ip = netaddr::Addr::From16(b, iface.name);
  }
  return destination;
}

bool OnLink(const netaddr::Addr& sender, const std::vector<InterfacePrefix>& prefixes) {
  const netaddr::Addr ip = sender.Unmap();
  if (!ip.IsValid()) return false;
  // Routers do not forward link-local addresses, so such a sender is on the link whatever the
  // prefixes say.
  if (IsIPv6LinkLocal(ip)) return true;
  const auto want = ip.As16();
  for (const InterfacePrefix& p : prefixes) {
    if (p.ip.Is4() != ip.Is4()) continue;
    const auto have = p.ip.As16();
    // IPv4 addresses sit in the last four of the sixteen bytes.
    int bits = ip.Is4() ? p.bits + 96 : p.bits;
    if (bits < 0 || bits > 128) continue;
    bool inside = true;
    // Compares whole bytes first, then the rest under a mask. An IPv4 /20 becomes 116 bits:
    // fourteen full bytes, then n is 4 and the mask 0xF0. A length of 0 compares nothing and
    // matches.
    for (int i = 0; i < 16 && bits > 0 && inside; ++i, bits -= 8) {
      const int n = bits >= 8 ? 8 : bits;
      const auto mask = static_cast<std::uint8_t>(0xFF << (8 - n));
      inside = (want[i] & mask) == (have[i] & mask);
    }
    if (inside) return true;
  }
  return false;
}

QueryResult MulticastTransport::Query(const ctx::Context& c, std::string_view query) {
  QueryResult out;
  // A caller's own interface list is used as it is, without the filter of MulticastInterfaces.
  auto listed = interfaces ? interfaces() : MulticastInterfaces();
  if (!listed) {
    out.error = errs::Errorf("printer: listing interfaces: %w", listed.error());
    return out;
  }
  if (listed->empty()) {
    out.error = kErrNoMulticastInterface;
    return out;
  }
  // Fixed before anything is sent, so the time spent on sending counts against the window. The
  // context's deadline can only shorten it.
  ctx::SteadyTime deadline = std::chrono::steady_clock::now() +
                             (window > std::chrono::nanoseconds::zero() ? window : kMDNSWindow);
  if (const auto d = c.Deadline(); d && *d < deadline) deadline = *d;
  const std::vector<UDPAddr> to = destinations.empty() ? DefaultMDNSDestinations() : destinations;

  // One exchange per interface and destination it has an address family
  // for; an interface without any is an error of its own.
  std::vector<std::vector<InterfacePrefix>> prefixes(listed->size());
  std::vector<errs::Error> interface_errors(listed->size());
  std::vector<Exchange> exchanges;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const NetInterface& iface = (*listed)[i];
    auto addrs = InterfaceAddrs(iface);
    if (!addrs) {
      interface_errors[i] = addrs.error();
      continue;
    }
    prefixes[i] = std::move(*addrs);
    bool any = false;
    for (const UDPAddr& d : to) {
      for (const InterfacePrefix& a : prefixes[i]) {
        if (a.ip.Is4() != d.ip.Unmap().Is4()) continue;
        // This reference is good only until the next emplace_back, which may move the exchanges.
        Exchange& e = exchanges.emplace_back();
        e.interface = i;
        e.destination = WithZone(d, iface);
        Send(e, a.ip, query, static_cast<unsigned>(iface.index));
        any = true;
        // The first address of the matching family is enough; a second IPv4 address on the
        // interface does not send the query again.
        break;
      }
    }
    if (!any) interface_errors[i] = errs::New("no address for any destination family");
  }
  RunExchanges(c, exchanges, prefixes, deadline);

  // An interface fails only when every one of its exchanges failed.
  std::vector<bool> answered(listed->size(), false);
  std::vector<std::vector<errs::Error>> failures(listed->size());
  for (Exchange& e : exchanges) {
    for (std::string& a : e.result.answers) out.answers.push_back(std::move(a));
    if (e.result.error) {
      failures[e.interface].push_back(
          errs::Errorf("%s: %w", e.destination.StringWithoutZone(), e.result.error));
    } else {
      // Means that the exchange had no error, not that a reply came: silence until the deadline is
      // no failure.
      answered[e.interface] = true;
    }
  }
  std::vector<errs::Error> errors;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    // With IPv4 working and IPv6 failing on one interface, nothing is reported for it; if both
    // fail, the two errors are joined under its name.
    errs::Error failed = interface_errors[i];
    if (!failed && !answered[i] && !failures[i].empty())
      failed = errs::Join(std::move(failures[i]));
    if (failed) errors.push_back(errs::Errorf("%s: %w", (*listed)[i].name, failed));
  }
  out.error = errs::Join(std::move(errors));
  return out;
}

}  // namespace kalvento::mdns
