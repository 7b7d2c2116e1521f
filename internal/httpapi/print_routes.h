#pragma once

// The print routes: preview and print every document kind of an order,
// print several orders at once and follow the run, read and reprint the
// print log, list the printers and their media, print a test page and tell
// whether printing is configured.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/domain/printing/service.h"
#include "internal/httpapi/print_views.h"
#include "internal/httpapi/printing_deps.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi {

class APIMux;

// The print jobs of the document, batch, progress and reprint routes: the
// print service's on the server, the workstation's own print flow on a
// workstation.
class PrintJobs {
 public:
  virtual ~PrintJobs() = default;
  virtual errs::Result<domain::printing::Outcome> Do(
      const ctx::Context& c, const tenant::ID& tenant, const domain::printing::Intent& intent,
      const domain::printing::Request& request) const = 0;
  virtual errs::Result<domain::printing::Document> Specimen(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view key,
      const domain::printing::Intent& intent) const = 0;
  virtual errs::Result<domain::printing::BatchRun> Batch(
      const ctx::Context& c, const tenant::ID& tenant, const domain::printing::Intent& intent,
      const domain::printing::BatchRequest& request) const = 0;
  virtual std::pair<domain::printing::RunProgress, bool> BatchProgress(
      const tenant::ID& tenant, const std::string& run_id) const = 0;
  virtual errs::Result<domain::printing::Outcome> Reprint(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view id,
      const domain::printing::Intent& intent) const = 0;
};

// Which printer each document kind of a station goes to.
class PrintBenchSource {
 public:
  virtual ~PrintBenchSource() = default;
  virtual errs::Result<domain::printing::Bench> Bench(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::stations::StationID& station) = 0;
};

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
