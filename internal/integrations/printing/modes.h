#pragma once

// Where the printers of a process come from and how a printer is opened: the
// printing mode (KALVENTO_PRINTING_MODE) picks the local print queues, the
// local queues with the printers found by DNS-SD, or the simulated printer;
// the bench of that mode is wrapped in the print client.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "devices/devices.h"
#include "devices/printer/local_queue.h"
#include "devices/printer/printer.h"
#include "internal/integrations/printclient/client.h"
#include "internal/integrations/printing/bench.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::integrations::printing {

inline constexpr std::string_view kSimulatorName = "Kalvento Simulator";
inline constexpr std::string_view kKnownModes = "local, network, simulated";
// How long the network mode listens for DNS-SD printers.
inline constexpr std::chrono::nanoseconds kNetworkDiscoveryWindow = std::chrono::seconds(3);

// Makes a printer finder; the opener and the lister of a discovery bench
// each own one.
using FinderSource = std::function<std::unique_ptr<devices::printer::Finder>()>;

// The mode word of a configured mode: trimmed and lower-cased.
std::string NormaliseMode(std::string_view mode);

struct OpenedPrinters {
  // Absent when the client could not be built.
  std::shared_ptr<integrations::printclient::Client> device;
  std::string mode;
};
// The print client over the bench of the mode, submitting more than once;
// without a clock no device, and an error line in the log.
OpenedPrinters OpenPrinters(std::string_view mode, clock::NowFunc now,
                            const logx::Logger& log = logx::Default());

struct OpenedBench {
  std::shared_ptr<PrinterBench> bench;
  std::string mode;
};
// The bench of the mode: "" and "local" the local queues, "network" the
// local queues and DNS-SD, "simulated" the simulator. Any other word runs
// the simulator after an error line.
OpenedBench OpenPrinterBench(std::string_view mode, clock::NowFunc now,
                             const logx::Logger& log = logx::Default());

// A bench whose opener and lister each own a finder of the source.
std::unique_ptr<PrinterBench> BenchFrom(const FinderSource& source);
// A bench of one simulated printer, "Kalvento Simulator", behind the
// retrying queue, answering every name.
std::unique_ptr<PrinterBench> SimulatedBench(clock::NowFunc now,
                                             const logx::Logger& log = logx::Default());

// The protocol driver its capability words name ("ipp"/"ipps" or "spooler",
// whichever comes first; the raw socket otherwise), behind the retrying
// queue.
errs::Result<std::unique_ptr<devices::printer::Printer>> OpenDescriptor(
    const devices::Descriptor& descriptor);
// The protocol driver alone.
errs::Result<std::unique_ptr<devices::printer::Printer>> OpenProtocol(
    const devices::Descriptor& descriptor);

// Whether the descriptor's name, trimmed, equals the name under Unicode case
// folding.
bool DescriptorNameMatches(std::string_view name, const devices::Descriptor& descriptor);

// The fault code of a discovery failure.
apperr::Code DiscoveryCodeOf(const errs::Error& err);
// The printing fault of a discovery failure, wrapping the failure; absent
// for none.
errs::Error DiscoveryFault(const errs::Error& err);

// Waits d, or answers c's failure when c ends first.
errs::Error WaitFor(const ctx::Context& c, std::chrono::nanoseconds d);

}  // namespace kalvento::integrations::printing
