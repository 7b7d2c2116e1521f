#pragma once

// The print routes: preview and print every document kind of an order,
// print several orders at once and follow the run, read and reprint the
// print log, list the printers and their media, print a test page and tell
// whether printing is configured.

#include <memory>

#include "internal/domain/printing/service.h"
#include "internal/httpapi/print_views.h"
#include "internal/httpapi/printing_deps.h"

namespace kalvento::httpapi {

class APIMux;

// Read-only once mounted. A route whose service is absent answers
// internal.unavailable; the status route needs none.
struct PrintDeps {
  // Test pages.
  std::shared_ptr<domain::printing::TestPrinter> tests;
  // Documents, batches, their progress, reprints and specimens.
  std::shared_ptr<const domain::printing::Service> printer;
  // The print log.
  std::shared_ptr<const domain::printing::Service> history;
  // Printers and their media.
  std::shared_ptr<const domain::printing::Service> bench;
  PrintSeam seam;
};

// The print service in all three roles; configured when there is one.
PrintDeps PrintDepsOf(const PrintingDeps& printing);

void RegisterPrint(APIMux& mux, PrintDeps deps);

}  // namespace kalvento::httpapi
