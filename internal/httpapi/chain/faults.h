#pragma once

// The fault list of a pharmacy and the table of help codes.

#include <string>
#include <vector>

#include "internal/domain/monitoring/recorder.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::chain {

class APIMux;

inline constexpr int kDefaultFaultsLimit = 50;
inline constexpr int kMaxFaultsLimit = 100;

// The query parameter "limit": absent or blank 50; else a decimal integer
// from 1 to 100 (an optional sign accepted), or request.invalid_parameter.
errs::Result<int> FaultsLimit(const httpx::Request& r);

// GET /api/v1/diagnostics/faults: the recent faults of the session's
// pharmacy, for its administrators.
void RegisterFaultRoutes(APIMux& mux, domain::monitoring::FaultRecorder* faults);

// One row of the help table.
struct HelpCode {
  std::string number;  // "KV-1001"
  std::string code;
  int klass = 0;  // the number's thousands digit
};

// Every registered code that has a fault number, ordered by number.
std::vector<HelpCode> HelpCodes();

// GET /api/v1/help/error-codes.
void RegisterHelpCodeRoutes(APIMux& mux);

}  // namespace kalvento::httpapi::chain
