#pragma once

// What the order routes share beyond the frame: the integer query reader,
// the workflow facts of an order, and the JSON form of an intake approval.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/orders/order.h"
#include "internal/domain/workflow/policy.h"
#include "internal/httpapi/response/instant.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi {

// The first value of the query parameter name, trimmed; def when empty or
// absent; request.invalid_parameter naming it (answered) when it is not a
// decimal integer.
std::optional<std::int64_t> OrderQueryInt(httpx::ResponseWriter& w, const httpx::Request& r,
                                          std::string_view name, std::int64_t def);
// The same over a query already parsed.
std::optional<std::int64_t> OrderQueryInt(httpx::ResponseWriter& w, const httpx::Values& query,
                                          std::string_view name, std::int64_t def);

// The first value of a query parameter, or the empty text.
std::string QueryValue(const httpx::Request& r, std::string_view name);

// The order in the words of the workflow policy.
domain::workflow::Facts OrderWorkflowFacts(const domain::orders::Order& order);
// The facts' delivery is neither a pickup machine nor a known channel.
bool UnknownDelivery(const domain::workflow::Facts& facts);

struct IntakeApprovalView {
  std::string method;
  bool required = false;
  bool approved = false;
  std::string signed_by;
  std::optional<response::Instant> signed_at;

  static const jsonx::Fields<IntakeApprovalView>& JsonFields();
};

IntakeApprovalView IntakeApprovalViewOf(const domain::orders::IntakeApproval& approval);

// A bodiless copy of r that carries c, for the holds of a multi-order write
// that run under a context of their own.
httpx::Request RequestWithContext(const httpx::Request& r, ctx::Context c);

}  // namespace kalvento::httpapi
