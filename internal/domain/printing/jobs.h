#pragma once

// The print jobs the print routes run: the print service's on the server,
// the workstation's own print flow on a workstation.

#include <string>
#include <string_view>
#include <utility>

#include "internal/domain/printing/batch.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::printing {

// The print jobs of the document, batch, progress and reprint routes: the
// print service's on the server, the workstation's own print flow on a
// workstation.
class PrintJobs {
 public:
  virtual ~PrintJobs() = default;
  virtual errs::Result<Outcome> Do(const ctx::Context& c, const tenant::ID& tenant,
                                   const Intent& intent, const Request& request) const = 0;
  virtual errs::Result<Document> Specimen(const ctx::Context& c, const tenant::ID& tenant,
                                          std::string_view key, const Intent& intent) const = 0;
  virtual errs::Result<BatchRun> Batch(const ctx::Context& c, const tenant::ID& tenant,
                                       const Intent& intent, const BatchRequest& request) const = 0;
  virtual std::pair<RunProgress, bool> BatchProgress(const tenant::ID& tenant,
                                                     const std::string& run_id) const = 0;
  virtual errs::Result<Outcome> Reprint(const ctx::Context& c, const tenant::ID& tenant,
                                        std::string_view id, const Intent& intent) const = 0;
};

}  // namespace kalvento::domain::printing
