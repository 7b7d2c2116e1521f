#pragma once

// Printers that announce themselves with DNS-SD over multicast DNS. One
// browse query for the four printer service types goes out through a
// Transport; the PTR, SRV, TXT, A and AAAA records of the answers are joined
// into one descriptor per announced endpoint (target host and port), with a
// stable id, a display name, a dialable address, the model and capability
// words. What announcements say is narrowed: a loopback, unspecified or
// multicast address is never dialled, and a service on "localhost" gives no
// printer, so that no announcement can steer labels to a local service.

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devices/devices.h"
#include "devices/guard.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/dnswire/message.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/mdns/transport.h"
#include "internal/platform/netaddr/netaddr.h"

namespace kalvento::devices::printer {

// Marks a result that is usable but not complete.
inline const errs::Error kErrDiscoveryIncomplete = errs::New("printer: discovery was incomplete");

inline constexpr std::chrono::nanoseconds kDiscoveryTimeout = std::chrono::seconds(3);
// How much longer the guard waits than the answer window: a guard that ended
// with the window would give up exactly when the collection is done and
// lose what it collected.
inline constexpr std::chrono::nanoseconds kDiscoveryGuardMargin = std::chrono::seconds(1);

// Descriptors together with a failure: a failure that wraps
// kErrDiscoveryIncomplete beside descriptors is a partial but usable result;
// any other failure comes without descriptors.
struct Discovery {
  std::vector<Descriptor> descriptors;
  errs::Error error;
};

// A discoverer whose result may be partial: descriptors beside a failure.
// The network half of the combined discovery asks through it.
class PartialDiscoverer {
 public:
  virtual ~PartialDiscoverer() = default;
  virtual Discovery Find(const ctx::Context& c) = 0;
};

// The browse query: PTR questions for _ipp, _ipps, _printer and
// _pdl-datastream under _tcp.local, each asking for a unicast reply.
std::string BrowseQuery();

// One announced service instance.
struct ServiceInstance {
  dnswire::DNSName instance;       // as first met
  std::set<std::string> services;  // transport words of its SRV records
  std::uint16_t port = 0;          // of its last SRV record
  dnswire::DNSName target;         // of its last SRV record
  std::vector<std::string> txt;    // of all its TXT records, in arrival order
};

// The state of one collection: instances by key and host addresses by key.
// Used by one task only.
class Aggregator {
 public:
  // Records of a message that is not a response are ignored.
  void Add(bool response, const std::vector<dnswire::DNSRecord>& records);
  // One descriptor per endpoint that can be dialled, sorted by name, then id.
  std::vector<Descriptor> Descriptors() const;

 private:
  ServiceInstance& InstanceFor(const dnswire::DNSName& name);
  Descriptor Describe(const std::string& endpoint, const ServiceInstance& instance,
                      std::string address) const;
  // Where to reach the instance: a usable address of its target, else the
  // target's host name; none when the target is neither.
  std::optional<std::string> DialAddress(const ServiceInstance& instance) const;

  std::map<std::string, ServiceInstance> instances_;
  std::map<std::string, std::vector<netaddr::Addr>> addresses_;
};

// "ipp", "ipps", "lpd" or "raw" by the third label from the end.
std::optional<std::string> TransportOf(const dnswire::DNSName& name);
// The presentation form, lower-cased.
std::string InstanceKey(const dnswire::DNSName& name);
std::string ModelFromTXT(const std::vector<std::string>& txt);
std::vector<std::string> CapabilitiesFrom(const ServiceInstance& instance);
std::optional<std::string> TxtValue(const std::vector<std::string>& txt, std::string_view key);
bool TxtBool(const std::vector<std::string>& txt, std::string_view key);
std::string AnnouncedUUID(const std::vector<std::string>& txt);
std::strong_ordering CompareName(const dnswire::DNSName& a, const dnswire::DNSName& b);
// The partial failure of a collection, or the absent error for a complete
// one; the transport's failure and the first decoding failure enter as text.
errs::Error PartialError(const errs::Error& transport, int unreadable, const errs::Error& first);

class Discoverer final : public devices::Discoverer, public PartialDiscoverer {
 public:
  // timeout: the guard's limit for one discovery; zero or less: 3 s.
  Discoverer(std::shared_ptr<mdns::Transport> transport, std::chrono::nanoseconds timeout);

  // The descriptors with a partial failure, or a failure alone.
  Discovery Find(const ctx::Context& c) override;
  // The descriptors of Find; its failure only when no descriptor came (a
  // partial marker beside descriptors is seen through Find).
  errs::Result<std::vector<Descriptor>> Discover(const ctx::Context& c) override;

 private:
  std::shared_ptr<mdns::Transport> transport_;
  std::chrono::nanoseconds timeout_;
  // Last: abandoned collections end before the transport goes.
  Guard guard_;
};

// Printers on every usable interface: multicast to the two default groups
// with an answer window of timeout (3 s when zero or less), under a guard of
// that window and kDiscoveryGuardMargin.
std::unique_ptr<Discoverer> NewDNSSDDiscoverer(std::chrono::nanoseconds timeout);

}  // namespace kalvento::devices::printer
