#pragma once

// What the print routes reach: the print service, the test printer of the
// stations' printers and whether printing is simulated.

#include <memory>

#include "internal/domain/printing/service.h"

namespace kalvento::httpapi {

struct PrintingDeps {
  // Absent when printing is not wired.
  std::shared_ptr<const domain::printing::Service> service;
  // The test pages; absent without a service.
  std::shared_ptr<domain::printing::TestPrinter> test_printer;
  // A device exists and it is the simulated printer.
  bool simulated = false;
};

}  // namespace kalvento::httpapi
