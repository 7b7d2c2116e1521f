/*
 * Turns a printing mode word into a bench, and the bench into a print client. A bench is a pair of
 * functions, one opening a printer by name and one listing the inventory. For the discovered modes
 * both run a new discovery on every call, so nothing about the printers is cached except the pins,
 * which tie a folded name to a device id for the life of the bench. An open goes from discovery
 * through the pick of one descriptor to a protocol driver wrapped in a queue. The simulated bench
 * skips all of that and hands out one shared printer.
 */
#include "internal/integrations/printing/modes.h"

#include <set>
#include <utility>
#include <vector>

#include "devices/printer/combined.h"
#include "devices/printer/cups.h"
#include "devices/printer/dnssd.h"
#include "devices/printer/ipp.h"
#include "devices/printer/local_queue.h"
#include "devices/printer/queue.h"
#include "devices/printer/raw.h"
#include "devices/printer/simulator.h"
#include "devices/printer/spooler.h"
#include "internal/documents/pdfraster/raster.h"
#include "internal/domain/printing/error.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::printing {
namespace {

namespace printer = devices::printer;
namespace printclient = integrations::printclient;
using PrinterPtr = std::shared_ptr<printer::Printer>;

// Shared by the three refusals of Pick: no match, several matches, and a name that moved to
// another device. Only the message tells them apart.
constexpr apperr::Code kNotConfigured = "print.agent_not_configured";

// A printing fault with its code alone.
errs::Error Fault(apperr::Code code) {
  return domain::printing::Refuse(code, domain::doctype::Type{});
}

// What one discovery found: the printers, which of them are local queues,
// and the failure beside them (a partial marker when printers came too).
struct Discovered {
  std::vector<devices::Descriptor> printers;
  std::set<std::string> local;
  errs::Error error;
};

// The keys of the queues map are device ids, so a printer counts as local when its id is among
// them. The error is passed on beside the printers; the callers decide whether it is fatal.
Discovered Discover(printer::Finder& finder, const ctx::Context& c) {
  printer::FoundResult found = finder.Find(c);
  Discovered out;
  out.printers = std::move(found.found.printers);
  for (const auto& [id, queue] : found.found.queues) out.local.insert(id);
  out.error = found.error;
  return out;
}

// The opener of a discovery bench. A printer is picked by its id, else by
// its folded name, local queues before announced printers; a name that
// leads to two devices is refused rather than guessed, and a name keeps the
// device it first opened, so that a device announcing the pharmacy's
// printer name later does not receive its jobs.
class DiscoveredPrinter {
 public:
  explicit DiscoveredPrinter(std::unique_ptr<printer::Finder> finder)
      : finder_(std::move(finder)) {}

  // Discovers afresh on each call, before the mutex is taken, so a slow discovery does not hold up
  // another open at the pins. A failure beside printers is ignored here: with one half of the
  // discovery down, the printers of the other half can still be opened.
  errs::Result<PrinterPtr> Open(const ctx::Context& c, const std::string& name) KV_EXCLUDES(mu_) {
    Discovered found = Discover(*finder_, c);
    if (found.error && found.printers.empty()) return errs::Fail(found.error);
    KV_ASSIGN_OR_RETURN(const devices::Descriptor picked, Pick(found, name));
    KV_ASSIGN_OR_RETURN(std::unique_ptr<printer::Printer> driver, OpenDescriptor(picked));
    return PrinterPtr(std::move(driver));
  }

 private:
  errs::Result<devices::Descriptor> Pick(const Discovered& found, const std::string& name)
      KV_EXCLUDES(mu_) {
    // An empty name or an id returns before the pins are read or written; only picks by name are
    // held to a device.
    if (name.empty()) return found.printers.front();
    // Ids are compared exactly and ahead of names, so an id stays usable when several printers
    // share a name.
    for (const devices::Descriptor& d : found.printers) {
      if (d.id == name) return d;
    }
    std::vector<const devices::Descriptor*> matches;
    for (const devices::Descriptor& d : found.printers) {
      if (DescriptorNameMatches(name, d)) matches.push_back(&d);
    }
    // With one local queue among the matches, the announced ones drop out: a local "Twin" and an
    // announced "twin" leave the local queue alone. Two local queues of one name both stay and are
    // refused below.
    if (std::any_of(matches.begin(), matches.end(),
                    [&](const devices::Descriptor* d) { return found.local.contains(d->id); })) {
      std::erase_if(matches,
                    [&](const devices::Descriptor* d) { return !found.local.contains(d->id); });
    }
    if (matches.empty()) {
      return errs::Fail(errs::Errorf("%w: no printer is named %q", Fault(kNotConfigured), name));
    }
    // Counts devices, not descriptors, so one device listed twice under the same id is no
    // ambiguity.
    std::set<std::string> ids;
    for (const devices::Descriptor* d : matches) ids.insert(d->id);
    if (ids.size() > 1) {
      return errs::Fail(errs::Errorf("%w: %d printers answer to the name %q; name one by its id",
                                     Fault(kNotConfigured), static_cast<int>(ids.size()), name));
    }
    const devices::Descriptor& picked = *matches.front();
    // Folded, so that "Label Printer" and "LABEL PRINTER" share one pin. If the first pick was b1
    // and a later discovery offers b2 under that name, the open is refused and the pin stays at
    // b1.
    const std::string key = textfold::Fold(name);
    sync::MutexLock lock(mu_);
    const auto pinned = pins_.find(key);
    if (pinned != pins_.end() && pinned->second != picked.id) {
      return errs::Fail(errs::Errorf("%w: the printer named %q is now another device (%s, was %s)",
                                     Fault(kNotConfigured), name, picked.id, pinned->second));
    }
    pins_[key] = picked.id;
    return picked;
  }

  const std::unique_ptr<printer::Finder> finder_;
  sync::Mutex mu_;
  // The device id each folded name first opened.
  std::map<std::string, std::string> pins_ KV_GUARDED_BY(mu_);
};

// Expects a discovery that did not fail outright. An error still present here means the list is
// incomplete, and its code goes into problem.
domain::printing::Inventory InventoryOf(const Discovered& found) {
  domain::printing::Inventory out{.reachable = true};
  if (found.error) {
    out.partial = true;
    out.problem = std::string(DiscoveryCodeOf(found.error).String());
  }
  for (const devices::Descriptor& d : found.printers) {
    domain::printing::PrinterInfo info{.name = d.name, .model = d.model};
    info.media = {
        .name = d.media.name, .width_mm = d.media.width_mm, .height_mm = d.media.height_mm};
    out.printers.push_back(std::move(info));
  }
  return out;
}

}  // namespace

std::string NormaliseMode(std::string_view mode) {
  return textfold::Lower(textfold::TrimSpace(mode));
}

OpenedPrinters OpenPrinters(std::string_view mode, clock::NowFunc now, const logx::Logger& log) {
  OpenedBench opened = OpenPrinterBench(mode, now, log);
  // The bench serves the client twice, as the bench itself and as its inventory. This pointer owns
  // nothing, so the bench has to outlive its use.
  printclient::Inventory* const inventory = opened.bench.get();
  auto client = printclient::Client::New(opened.bench, inventory, std::move(now), WaitFor, false,
                                         /*simulator=*/opened.mode == "simulated");
  if (!client) {
    log.Error("app: the print client could not be built", "error", client.error().Message());
    return OpenedPrinters{.device = nullptr, .mode = std::move(opened.mode)};
  }
  return OpenedPrinters{.device = std::move(*client), .mode = std::move(opened.mode)};
}

OpenedBench OpenPrinterBench(std::string_view mode, clock::NowFunc now, const logx::Logger& log) {
  const std::string word = NormaliseMode(mode);
  // An unset mode is reported as "local", so callers see the mode that runs and not the word
  // configured.
  if (word.empty() || word == "local") {
    return OpenedBench{
        .bench = BenchFrom([]() -> std::unique_ptr<printer::Finder> {
          return std::make_unique<printer::LocalQueueDiscoverer>(printer::SystemLocalQueues());
        }),
        .mode = "local"};
  }
  if (word == "network") {
    return OpenedBench{.bench = BenchFrom([]() -> std::unique_ptr<printer::Finder> {
                         return printer::NewSystemDiscoverer(kNetworkDiscoveryWindow);
                       }),
                       .mode = "network"};
  }
  if (word != "simulated") {
    log.Error(
        "app: KALVENTO_PRINTING_MODE names a printing mode this build does not know; running the "
        "simulator, which prints nothing",
        "mode", word, "known", std::string(kKnownModes));
  }
  // Reached by "simulated" and by unknown words alike. Both report "simulated", which is also what
  // makes OpenPrinters pass simulator as true.
  return OpenedBench{.bench = SimulatedBench(std::move(now), log), .mode = "simulated"};
}

std::unique_ptr<PrinterBench> BenchFrom(const FinderSource& source) {
  // The closure shares ownership of the opener, so its copies work on one pin table. The pins
  // belong to this bench; another bench starts without any.
  auto opener = std::make_shared<DiscoveredPrinter>(source());
  std::shared_ptr<printer::Finder> lister = source();
  return std::make_unique<PrinterBench>(
      [opener](const ctx::Context& c, const std::string& name) { return opener->Open(c, name); },
      [lister](const ctx::Context& c) -> errs::Result<domain::printing::Inventory> {
        Discovered found = Discover(*lister, c);
        // An error without printers fails the listing, an error with printers makes it partial,
        // and no error with no printers is a reachable, empty inventory.
        if (found.error && found.printers.empty()) {
          return errs::Fail(DiscoveryFault(found.error));
        }
        return InventoryOf(found);
      });
}

std::unique_ptr<PrinterBench> SimulatedBench(clock::NowFunc now, const logx::Logger& log) {
  std::vector<printer::SimulatorOption> options;
  // A missing clock is no failure here; the simulator is then built without the clock option.
  if (now) options.push_back(printer::WithSimulatorClock(now));
  // One printer for every open, so whatever state it keeps carries over from job to job.
  PrinterPtr shared;
  auto queued = printer::NewQueue(printer::NewSimulator(std::string(kSimulatorName), options));
  if (queued) {
    shared = std::move(*queued);
  } else {
    log.Error("app: the print queue could not be built", "error", queued.error().Message());
    shared = printer::NewSimulator(std::string(kSimulatorName), options);
  }
  return std::make_unique<PrinterBench>(
      [shared](const ctx::Context&, const std::string&) -> errs::Result<PrinterPtr> {
        return shared;
      },
      [](const ctx::Context&) -> errs::Result<domain::printing::Inventory> {
        return domain::printing::Inventory{
            .reachable = true,
            .simulated = true,
            .printers = {{.name = std::string(kSimulatorName),
                          .is_default = true,
                          .model = "Kalvento"}},
        };
      });
}

// Capability words are read in order and the first protocol word decides: {"ipp", "spooler"} opens
// IPP, {"spooler", "ipp"} the spooler, {"duplex"} the raw socket. A chosen driver that cannot be
// built is an error; no other protocol is tried.
errs::Result<std::unique_ptr<printer::Printer>> OpenProtocol(
    const devices::Descriptor& descriptor) {
  for (const std::string& word : descriptor.capabilities) {
    if (word == "ipp" || word == "ipps") {
      KV_ASSIGN_OR_RETURN(auto ipp, printer::NewIPP(descriptor));
      return std::unique_ptr<printer::Printer>(std::move(ipp));
    }
    if (word == "spooler") {
      auto spooler = printer::NewSpooler(
          {[](printer::SpoolerSettings& s) { s.paint_pdf = documents::pdfraster::RasterizePDF; }},
          descriptor);
      if (!spooler) {
        return errs::Fail(
            errs::Errorf("%w: %w", Fault("print.queue_unsupported"), spooler.error()));
      }
      return std::unique_ptr<printer::Printer>(std::move(*spooler));
    }
  }
  KV_ASSIGN_OR_RETURN(auto raw, printer::NewRaw(descriptor));
  return std::unique_ptr<printer::Printer>(std::move(raw));
}

errs::Result<std::unique_ptr<printer::Printer>> OpenDescriptor(
    const devices::Descriptor& descriptor) {
  // Each open builds its own driver and its own queue around it.
  KV_ASSIGN_OR_RETURN(auto protocol, OpenProtocol(descriptor));
  KV_ASSIGN_OR_RETURN(auto queue, printer::NewQueue(std::move(protocol)));
  return std::unique_ptr<printer::Printer>(std::move(queue));
}

bool DescriptorNameMatches(std::string_view name, const devices::Descriptor& descriptor) {
  // Only the descriptor's side is trimmed: a printer announced as " twin" answers to "twin".
  return textfold::EqualFold(textfold::TrimSpace(descriptor.name), name);
}

apperr::Code DiscoveryCodeOf(const errs::Error& err) {
  // The markers are looked for through wrapped errors, and this one wins if an error carries both.
  if (errs::Is(err, printer::kErrNoLocalPrintService)) return "print.no_local_print_service";
  if (errs::Is(err, printer::kErrDiscoveryIncomplete)) return "print.discovery_incomplete";
  return "print.inventory_unavailable";
}

errs::Error DiscoveryFault(const errs::Error& err) {
  if (!err) return {};
  // Both errors are wrapped, so a caller can read the printing code and still test for the cause.
  return errs::Errorf("%w: %w", Fault(DiscoveryCodeOf(err)), err);
}

errs::Error WaitFor(const ctx::Context& c, std::chrono::nanoseconds d) {
  // Waits on the context itself, so that its end cuts the wait short.
  if (c.WaitFor(d)) return c.Err();
  return {};
}

}  // namespace kalvento::integrations::printing
