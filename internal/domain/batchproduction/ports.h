#pragma once

// What the batch production and stations routes need from batch production:
// the documents of one stored run and the coverage of a room's orders by
// released runs.

#include <string>
#include <unordered_map>
#include <vector>

#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/stations/inbox.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::batchproduction {

// A rendered run document: the file name (no extension) and the PDF bytes.
struct BatchDocument {
  std::string name;
  std::string bytes;
};

class BatchDocumentRenderer {
 public:
  virtual ~BatchDocumentRenderer() = default;
  // document is "label", "protocol" or "inspection".
  virtual errs::Result<BatchDocument> Document(const ctx::Context& c, const tenant::ID& tenant,
                                               const domain::batchproduction::Batch& run,
                                               const std::string& document) const = 0;
};

class BatchProductionPlanner {
 public:
  virtual ~BatchProductionPlanner() = default;
  // The plan of every order by its number.
  virtual errs::Result<std::unordered_map<std::string, domain::stations::BatchProductionPlan>>
  Plans(const ctx::Context& c, const tenant::ID& tenant,
        const std::vector<domain::stations::Order>& orders) const = 0;
};

// The routes map these by identity: the release errors to
// batch.release_integrity_invalid and batch.release_unverifiable, the other
// two to internal.not_implemented. Their texts name the routes, which own
// their answers.
inline const errs::Error kErrUnknownBatchDocument = errs::New("httpapi: unknown batch document");
inline const errs::Error kErrBatchReleaseInvalid =
    errs::New("httpapi: the release of this run does not hold");
inline const errs::Error kErrBatchReleaseUnverifiable =
    errs::New("httpapi: the release of this run cannot be checked");
inline const errs::Error kErrNoLetterhead = errs::New("httpapi: the pharmacy has no letterhead");

}  // namespace kalvento::domain::batchproduction
