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
#include <vector>

#include "devices/devices.h"
#include "devices/printer/dnssd.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::printer {

// There is no local print service to ask.
inline const errs::Error kErrNoLocalPrintService = errs::New("printer: no local print service");

// Where a local queue sends its jobs, as read from its device URI.
struct QueueBackend {
  bool readable = false;  // the URI could be read
  std::string scheme{};   // lower case
  std::string host{};     // the host part, percent-decoded
  std::string uuid{};     // the uuid its query names, lower case; empty: none
};

// One queue of the local print service as combined discovery sees it.
struct QueueListing {
  std::string name{};       // the queue's name as listed
  Descriptor descriptor{};  // the queue's descriptor
  QueueBackend backend{};   // its device URI, read
};

// The local print service's queues; the print service's client fills it.
class QueueLister {
 public:
  virtual ~QueueLister() = default;
  virtual errs::Result<std::vector<QueueListing>> ListQueues(const ctx::Context& c) = 0;
};

struct Found {
  std::vector<Descriptor> printers;
  // Every local queue by its descriptor's id, also those left out of
  // printers for a blank name.
  std::map<std::string, QueueListing> queues;
};

// Beside Found, a failure that is either a partial marker (wrapping
// kErrDiscoveryIncomplete) or a total failure with nothing found.
struct FoundResult {
  Found found;
  errs::Error error;
};

class Combined final : public devices::Discoverer {
 public:
  // Either source may be absent: no local source reads as
  // kErrNoLocalPrintService, no network source as one that found nothing.
  Combined(std::shared_ptr<QueueLister> local, std::shared_ptr<devices::Discoverer> network);

  // The local queues first, then the network, in the caller's task.
  FoundResult Find(const ctx::Context& c);
  // The printers of Find; its failure only when nothing came (a partial
  // marker beside printers is seen through Find).
  errs::Result<std::vector<Descriptor>> Discover(const ctx::Context& c) override;

 private:
  std::shared_ptr<QueueLister> local_;
  std::shared_ptr<devices::Discoverer> network_;
};

// The combination of the network printing mode: local over the given lister,
// network over NewDNSSDDiscoverer(timeout), whose guard outlasts its answer
// window.
std::unique_ptr<Combined> NewSystemDiscoverer(std::shared_ptr<QueueLister> local,
                                              std::chrono::nanoseconds timeout);

// Match keys: "uuid:…", "host:…" and "dnssd:…".
std::vector<std::string> BackendKeys(const QueueBackend& backend);
std::vector<std::string> AnnouncementKeys(const Descriptor& descriptor);
// The service instance label of a DNS-SD host part ("Office Printer" of
// "Office Printer._ipp._tcp.local.").
std::string FirstLabel(const std::string& host);
// The host of an address, lower case, without port, brackets or final dot.
std::string HostOf(const std::string& address);

}  // namespace kalvento::devices::printer
