#pragma once

// The queues of the local print service as devices: one record per queue,
// its descriptor (capability words, a stable id), the discoverer that offers
// them, and the reading of a queue's device URI.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/devices.h"
#include "devices/printer/ipp_codec.h"
#include "devices/printer/printer.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::printer {

enum class LocalTransport : int { kIPP = 1, kSpooler = 2 };
// "ipp", "spooler"; "unknown" for any other value.
std::string String(LocalTransport transport);

struct LocalQueue {
  std::string name{};
  std::string description{};
  std::string location{};
  std::string model{};
  PrinterState state = PrinterState::kUnknown;
  std::vector<std::string> reasons{};
  bool accepting = false;
  std::string media{};       // the default media keyword
  std::string device_uri{};  // where the print service sends the jobs
  LocalTransport transport = LocalTransport::kIPP;
  std::string address{};        // of the print service that listed it
  std::string resource_path{};  // printers/Label

  printer::Status Status() const;
  devices::Descriptor Descriptor() const;

  friend bool operator==(const LocalQueue&, const LocalQueue&) = default;
};

// The parts of a device URI: scheme (lower case), host (percent-decoded) and
// query (as written).
struct BackendURI {
  std::string scheme{};
  std::string host{};
  std::string query{};

  // The uuid its query names (decoded, trimmed, lower case), or nothing.
  std::optional<std::string> UUID() const;
};
std::optional<BackendURI> ParseBackendURI(std::string_view uri);
// "%41" becomes "A"; any other "%" stays.
std::string PercentDecode(std::string_view text);

// The descriptors of the named queues, by name, equal names by id.
std::vector<devices::Descriptor> DescriptorsOf(const std::vector<LocalQueue>& queues);

struct Found {
  std::vector<devices::Descriptor> printers;
  // Every local queue by its descriptor's id, also those left out of
  // printers for a blank name.
  std::map<std::string, LocalQueue> queues;
};

// Beside Found, a failure that is either a partial marker (wrapping
// kErrDiscoveryIncomplete) or a total failure with nothing found.
struct FoundResult {
  Found found;
  errs::Error error;
};

// Finds printers and says which of them are queues of the local print
// service, which stand before announced printers of the same name.
class Finder {
 public:
  virtual ~Finder() = default;
  virtual FoundResult Find(const ctx::Context& c) = 0;
};

class LocalQueues;

// Every printer it finds is a local queue.
class LocalQueueDiscoverer final : public devices::Discoverer, public Finder {
 public:
  explicit LocalQueueDiscoverer(std::shared_ptr<LocalQueues> source) : source_(std::move(source)) {}
  // The queues, or kErrNoLocalPrintService without a source, or the source's
  // failure.
  FoundResult Find(const ctx::Context& c) override;
  // The printers of Find, or its failure.
  errs::Result<std::vector<devices::Descriptor>> Discover(const ctx::Context& c) override;

 private:
  std::shared_ptr<LocalQueues> source_;
};

}  // namespace kalvento::devices::printer
