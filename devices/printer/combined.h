#pragma once

// Printers reachable in two ways, asked together: the queues of the local
// print service and the printers that announce themselves with DNS-SD. Each
// printer is listed once; when a local queue and an announcement name the
// same device (by UUID, host or service instance), the local queue stands
// for it. A failing network half makes the result partial, not empty.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/devices.h"
#include "devices/printer/cups.h"
#include "devices/printer/dnssd.h"
#include "devices/printer/local_queue.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::printer {

class Combined final : public devices::Discoverer, public Finder {
 public:
  // Either source may be absent: no local source reads as
  // kErrNoLocalPrintService, no network source as one that found nothing.
  Combined(std::shared_ptr<LocalQueues> local, std::shared_ptr<PartialDiscoverer> network);

  // The local queues first, then the network, in the caller's task.
  FoundResult Find(const ctx::Context& c) override;
  // The printers of Find; its failure only when nothing came (a partial
  // marker beside printers is seen through Find).
  errs::Result<std::vector<Descriptor>> Discover(const ctx::Context& c) override;

 private:
  std::shared_ptr<LocalQueues> local_;
  std::shared_ptr<PartialDiscoverer> network_;
};

// The combination of the network printing mode: the system's local queues
// (SystemLocalQueues) and NewDNSSDDiscoverer(timeout), whose guard outlasts
// its answer window.
std::unique_ptr<Combined> NewSystemDiscoverer(std::chrono::nanoseconds timeout);
// The same over other local queues (a private print service in the tests).
std::unique_ptr<Combined> NewSystemDiscoverer(std::shared_ptr<LocalQueues> local,
                                              std::chrono::nanoseconds timeout);

// Match keys: "uuid:…", "host:…" and "dnssd:…".
// The keys of a queue's device URI; none for one that does not parse.
std::vector<std::string> BackendKeys(std::string_view device_uri);
std::vector<std::string> AnnouncementKeys(const Descriptor& descriptor);
// The service instance label of a DNS-SD host part ("Office Printer" of
// "Office Printer._ipp._tcp.local.").
std::string FirstLabel(const std::string& host);
// The host of an address, lower case, without port, brackets or final dot.
std::string HostOf(const std::string& address);

}  // namespace kalvento::devices::printer
