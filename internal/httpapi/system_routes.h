#pragma once

// Health, version and data changes, the tenant gates and fault translations
// that the pharmacy-data routes (orders, stations and rooms) share, and the
// writer that remembers an answer's status so that a change can be announced
// after it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/orders/order_error.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/options.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/safe_params.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/store/changefeed/tracker.h"

namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi {

// GET /api/v1/health and GET /api/v1/version.
void RegisterSystemRoutes(chain::APIMux& mux, const Options& options);
// GET /api/v1/data-changes over the options' reader.
httpx::Handler HandleDataChanges(store::changefeed::DataChangesReader* reader);

// The cursor parameter, the only one allowed: at most once and at most 256
// bytes; nullopt when the request was refused (already answered).
std::optional<std::string> ChangeCursor(httpx::ResponseWriter& w, const httpx::Request& r);
void WriteDataChanges(httpx::ResponseWriter& w,
                      const errs::Result<store::changefeed::Snapshot>& snapshot);

}  // namespace kalvento::httpapi
