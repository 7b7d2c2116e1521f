#include "devices/printer/combined.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/printer/cups.h"
#include "devices/printer/dnssd.h"
#include "devices/printer/local_queue.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::devices::printer {
namespace {

void SortByName(std::vector<Descriptor>& list) {
  std::sort(list.begin(), list.end(), [](const Descriptor& a, const Descriptor& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
}

// No network printers and a queue set up from an announcement: the network
// printers are taken to be reachable through the queues.
bool SomeQueueCameOffTheNetwork(const std::vector<LocalQueue>& queues) {
  return std::any_of(queues.begin(), queues.end(), [](const LocalQueue& q) {
    const auto uri = ParseBackendURI(q.device_uri);
    return uri && (uri->scheme == "dnssd" || uri->scheme == "mdns");
  });
}

errs::Error PartialOf(const errs::Error& network, std::size_t count,
                      const std::vector<LocalQueue>& queues) {
  if (!network) return {};
  if (count == 0 && SomeQueueCameOffTheNetwork(queues)) return {};
  if (errs::Is(network, kErrDiscoveryIncomplete)) return network;
  return errs::Errorf("%w: %v", kErrDiscoveryIncomplete, network.Message());
}

std::vector<Descriptor> Unclaimed(const std::vector<LocalQueue>& queues,
                                  std::vector<Descriptor> network) {
  std::set<std::string> claimed;
  for (const LocalQueue& q : queues) {
    for (std::string& k : BackendKeys(q.device_uri)) claimed.insert(std::move(k));
  }
  if (claimed.empty()) return network;
  std::vector<Descriptor> out;
  for (Descriptor& d : network) {
    const auto keys = AnnouncementKeys(d);
    if (std::none_of(keys.begin(), keys.end(),
                     [&](const std::string& k) { return claimed.contains(k); })) {
      out.push_back(std::move(d));
    }
  }
  return out;
}

}  // namespace

std::string HostOf(const std::string& address) {
  std::string a(textfold::TrimSpace(address));
  if (a.empty()) return a;
  // host:port, [v6]:port
  if (a.front() == '[') {
    const std::size_t close = a.find("]:");
    if (close != std::string::npos) return textfold::Lower(a.substr(1, close - 1));
  } else {
    const std::size_t colon = a.rfind(':');
    if (colon != std::string::npos && a.find(':') == colon)
      return textfold::Lower(a.substr(0, colon));
  }
  if (a.ends_with('.')) a.pop_back();
  return textfold::Lower(a);
}

std::string FirstLabel(const std::string& host) {
  const std::size_t at = host.find("._");
  if (at != std::string::npos && at > 0) return host.substr(0, at);
  std::string out = host;
  if (out.ends_with('.')) out.pop_back();
  return out;
}

std::vector<std::string> BackendKeys(std::string_view device_uri) {
  std::vector<std::string> keys;
  const std::optional<BackendURI> backend = ParseBackendURI(device_uri);
  if (!backend) return keys;
  if (const auto uuid = backend->UUID()) keys.push_back("uuid:" + *uuid);
  static const std::set<std::string> kByHost = {"ipp",  "ipps",  "lpd",   "smb",
                                                "http", "https", "socket"};
  if (kByHost.contains(backend->scheme)) {
    if (const std::string h = HostOf(backend->host); !h.empty()) keys.push_back("host:" + h);
  } else if (backend->scheme == "dnssd" || backend->scheme == "mdns") {
    if (const std::string l = textfold::Lower(FirstLabel(backend->host)); !l.empty()) {
      keys.push_back("dnssd:" + l);
    }
  }
  return keys;
}

std::vector<std::string> AnnouncementKeys(const Descriptor& descriptor) {
  std::vector<std::string> keys;
  if (const std::string n = textfold::Lower(textfold::TrimSpace(descriptor.name)); !n.empty()) {
    keys.push_back("dnssd:" + n);
  }
  if (const std::string h = HostOf(descriptor.address); !h.empty()) keys.push_back("host:" + h);
  for (const std::string& c : descriptor.capabilities) {
    if (c.starts_with("uuid=") && c.size() > 5)
      keys.push_back("uuid:" + textfold::Lower(c.substr(5)));
  }
  return keys;
}

Combined::Combined(std::shared_ptr<LocalQueues> local, std::shared_ptr<PartialDiscoverer> network)
    : local_(std::move(local)), network_(std::move(network)) {}

FoundResult Combined::Find(const ctx::Context& c) {
  std::vector<LocalQueue> queues;
  errs::Error local_error = kErrNoLocalPrintService;
  if (local_) {
    auto listed = local_->Queues(c);
    if (listed) {
      queues = std::move(*listed);
      local_error = {};
    } else {
      local_error = listed.error();
    }
  }
  Discovery network;
  if (network_) network = network_->Find(c);
  FoundResult out;
  if (queues.empty() && network.descriptors.empty() && local_error && network.error) {
    out.error = errs::Errorf("printer: no printer could be looked for: %w",
                             errs::Join({local_error, network.error}));
    return out;
  }
  out.found.printers = DescriptorsOf(queues);
  for (const LocalQueue& q : queues) out.found.queues[q.Descriptor().id] = q;
  const std::size_t count = network.descriptors.size();
  for (Descriptor& d : Unclaimed(queues, std::move(network.descriptors))) {
    out.found.printers.push_back(std::move(d));
  }
  SortByName(out.found.printers);
  out.error = PartialOf(network.error, count, queues);
  return out;
}

errs::Result<std::vector<Descriptor>> Combined::Discover(const ctx::Context& c) {
  FoundResult r = Find(c);
  if (r.error && r.found.printers.empty()) {
    return errs::Fail(r.error);
  }
  return std::move(r.found.printers);
}

std::unique_ptr<Combined> NewSystemDiscoverer(std::chrono::nanoseconds timeout) {
  return NewSystemDiscoverer(SystemLocalQueues(), timeout);
}

std::unique_ptr<Combined> NewSystemDiscoverer(std::shared_ptr<LocalQueues> local,
                                              std::chrono::nanoseconds timeout) {
  return std::make_unique<Combined>(std::move(local), NewDNSSDDiscoverer(timeout));
}

}  // namespace kalvento::devices::printer
