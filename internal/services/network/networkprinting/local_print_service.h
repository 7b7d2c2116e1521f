#pragma once

// The workstation's print flow as the workstation's print routes call it:
// the print jobs of the shared routes, and a product-type document printed
// at the station.

#include "internal/domain/printing/jobs.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/domain/products/key.h"
#include "internal/domain/products/product_type.h"
#include "internal/domain/stations/station_id.h"

namespace kalvento::networkprinting {

class LocalPrintService : public domain::printing::PrintJobs {
 public:
  virtual errs::Result<domain::printing::Outcome> ProductTypeDocument(
      const ctx::Context& c, const tenant::ID& tenant, const domain::products::Key& key,
      domain::products::DocumentKind document, const domain::stations::StationID& station,
      const domain::printing::Intent& intent) const = 0;
};

}  // namespace kalvento::networkprinting
