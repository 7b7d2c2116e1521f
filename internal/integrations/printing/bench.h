#pragma once

// The application's printer bench: the bridge between the print client and
// the printer drivers. It opens each printer once by name and keeps it,
// turns the station's paper, scale and orientation into a driver job, checks
// a device media the station asked for against what the printer offers, and
// turns driver failures into printing faults that tell the operator what to
// do. Where its printers come from (local queues, discovery, the simulator)
// is given by its opener and lister (modes.h).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "devices/printer/printer.h"
#include "internal/domain/printing/bench.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/integrations/printclient/client.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/workers/workers.h"

namespace kalvento::integrations::printing {

// Opens the printer of a name (already trimmed).
using OpenFunc = std::function<errs::Result<std::shared_ptr<devices::printer::Printer>>(
    const ctx::Context& c, const std::string& name)>;
// Lists the printers of the printing mode.
using ListFunc = std::function<errs::Result<domain::printing::Inventory>(const ctx::Context& c)>;

// How long a listing may spend adding the printers' capabilities, and how
// many printers the bench probes at a time, for all listings together.
inline constexpr std::chrono::nanoseconds kListingTimeout = std::chrono::seconds(5);
inline constexpr int kListingProbes = 4;

class PrinterBench final : public integrations::printclient::JobQueue,
                           public integrations::printclient::Inventory {
 public:
  PrinterBench(OpenFunc open, ListFunc list,
               std::chrono::nanoseconds listing_timeout = kListingTimeout);

  errs::Result<integrations::printclient::Ticket> Submit(
      const ctx::Context& c, const domain::printing::DeviceJob& job) override;
  errs::Result<integrations::printclient::JobState> Job(
      const ctx::Context& c, const domain::printing::DeviceJob& job,
      const integrations::printclient::Ticket& ticket) override;
  // The tenant is not used: the printers belong to the installation.
  errs::Result<domain::printing::Inventory> Printers(const ctx::Context& c,
                                                     const tenant::ID& tenant) override;

  // The opened driver of a name; opened once, also by requests that ask at
  // the same time. A failed open is not remembered.
  errs::Result<std::shared_ptr<devices::printer::Printer>> PrinterFor(const ctx::Context& c,
                                                                      std::string_view name)
      KV_EXCLUDES(mu_);
  // The operator advice added to a submission failure: a paper fault, or a
  // printer fault from the printer's state reasons, joined in front of it.
  errs::Error Explain(const ctx::Context& c, std::string_view printer, const errs::Error& err);

 private:
  class Signal;
  struct Listing;
  // The cached driver, or the signal to wait on, or (both empty) the
  // caller's turn to open.
  struct Claim {
    std::shared_ptr<devices::printer::Printer> cached{};
    std::shared_ptr<Signal> wait{};
    std::shared_ptr<Signal> resolve{};
  };
  Claim ClaimResolution(const std::string& name) KV_EXCLUDES(mu_);
  void FinishResolution(const std::string& name,
                        const errs::Result<std::shared_ptr<devices::printer::Printer>>& opened)
      KV_EXCLUDES(mu_);
  domain::printing::PrinterInfo WithCapabilities(const ctx::Context& c,
                                                 domain::printing::PrinterInfo info);
  // One worker's share of a listing: the next printer not yet taken, until
  // none is left or the listing's deadline passed.
  void Probe(const ctx::Context& bench, Listing& listing);

  const OpenFunc open_;
  const ListFunc list_;
  const std::chrono::nanoseconds listing_timeout_;
  sync::Mutex mu_;
  std::map<std::string, std::shared_ptr<devices::printer::Printer>> cache_ KV_GUARDED_BY(mu_);
  std::map<std::string, std::shared_ptr<Signal>> resolving_ KV_GUARDED_BY(mu_);
  // The probing threads of the listings; last, so that they end first.
  workers::Pool probes_;
};

// The media keyword of a paper size; empty for none and unknown sizes.
std::string MediaKeyword(domain::stations::PaperSize paper);
// The printer fault the status's state reasons amount to; absent when they
// name no remedy.
errs::Error PrinterFault(const devices::printer::Status& status);
// A failure to reach the printer (offline, a malformed answer, a failed or
// timed-out connection) wrapped in printclient::kErrNotDelivered, so that the
// client submits again; any other failure unchanged.
errs::Error TransportFailure(const errs::Error& err);

}  // namespace kalvento::integrations::printing
