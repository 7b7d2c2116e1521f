#pragma once

// Printing a product type's one-off document at a station: what the print
// of one rendered document asks of the print service and what it reports.
// Implemented over the print service.

#include <cstdint>
#include <string>

#include "internal/domain/doctype/doctype.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::products {

// The document type and the station; order, printer and copies stay empty
// for the print plan to decide.
struct PrintRequest {
  doctype::Type doc{};
  std::string station;
};

struct PrintDocument {
  std::string name;
  std::string format;
  std::string bytes;
};

struct PrintOutcome {
  std::string printer;
  std::int64_t copies = 0;
  bool printed = false;
  bool pending = false;
  bool deduplicated = false;
  bool simulated = false;
};

class DocumentSender {
 public:
  virtual ~DocumentSender() = default;
  virtual errs::Result<PrintOutcome> Send(const ctx::Context& c, const tenant::ID& tenant,
                                          const PrintRequest& request,
                                          const PrintDocument& document,
                                          const printing::Intent& intent) = 0;
};

}  // namespace kalvento::domain::products
