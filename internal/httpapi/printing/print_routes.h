#pragma once

// The print routes: preview and print every document kind of an order,
// print several orders at once and follow the run, read and reprint the
// print log, list the printers and their media, print a test page and tell
// whether printing is configured.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/domain/printing/jobs.h"
#include "internal/domain/printing/service.h"
#include "internal/domain/printing/station_ports.h"
#include "internal/httpapi/printing/print_views.h"
#include "internal/httpapi/printing/printing_deps.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi {

class APIMux;

// The print jobs of the routes (domain/printing/jobs.h).
using PrintJobs = domain::printing::PrintJobs;

// Which printer each document kind of a station goes to (the printing's
// own port).
using PrintBenchSource = domain::printing::PrintBenchSource;

// Read-only once mounted. A route whose service is absent answers
// internal.unavailable; the status route needs none.
struct PrintDeps {
  // Test pages.
  std::shared_ptr<domain::printing::TestPrinter> tests;
  // Documents, batches, their progress, reprints and specimens.
  std::shared_ptr<const PrintJobs> printer;
  // The print log.
  std::shared_ptr<const domain::printing::Service> history;
  // Printers and their media.
  std::shared_ptr<PrintBenchSource> bench;
  PrintSeam seam;
};

// The print service in all three roles; configured when there is one.
PrintDeps PrintDepsOf(const PrintingDeps& printing);

void RegisterPrint(APIMux& mux, PrintDeps deps);

// The route bodies, for the handlers that answer some of the print routes
// themselves.
using PrintDepsPtr = std::shared_ptr<const PrintDeps>;
httpx::Handler HandlePrintStatus(PrintDepsPtr deps);
httpx::Handler HandlePrintPrinters(PrintDepsPtr deps);
httpx::Handler HandlePrinterTest(PrintDepsPtr deps);
httpx::Handler HandlePrintDocuments(PrintDepsPtr deps);
httpx::Handler HandlePrintBatch(PrintDepsPtr deps);
httpx::Handler HandlePrintProgress(PrintDepsPtr deps);
httpx::Handler HandlePrintReprint(PrintDepsPtr deps);

}  // namespace kalvento::httpapi
