/*
 * Turns query text into checked integers, maps orders and intake approvals to the forms the
 * handlers work with, and copies requests without their body. The request overload of
 * OrderQueryInt parses the query and hands it to the values overload, which answers a bad
 * parameter itself; a caller that gets nullopt must return without writing a second answer. No
 * function here keeps request data between calls.
 */
#include <charconv>

#include "internal/domain/orders/order_workflow.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::httpapi::orders {

std::string QueryValue(const httpx::Request& r, std::string_view name) {
  return urlx::FirstQueryValue(r.url.raw_query, name);
}

std::optional<std::int64_t> OrderQueryInt(httpx::ResponseWriter& w, const httpx::Request& r,
                                          std::string_view name, std::int64_t def) {
  return OrderQueryInt(w, r.Query(), name, def);
}

std::optional<std::int64_t> OrderQueryInt(httpx::ResponseWriter& w, const httpx::Values& query,
                                          std::string_view name, std::int64_t def) {
  const std::string raw = query.Get(name);
  std::string_view text = textfold::TrimSpace(raw);
  if (text.empty()) return def;
  std::string_view digits = text;
  // from_chars takes a leading minus but no plus, so one plus is removed first: "+7" is read as
  // "7".
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [at, ec] = std::from_chars(digits.data(), end, value);
  // A lone "+" leaves no digits, "+-5" would otherwise pass as -5, "12a" stops before the end, and
  // a number beyond 64 bits sets ec. All four get the same answer.
  if (digits.empty() || (digits.front() == '-' && text.front() == '+') || ec != std::errc() ||
      at != end) {
    response::Error(w, apperr::Invalid("request.invalid_parameter")
                           .WithParams(apperr::ParameterParam(name))
                           .Wrap(errs::Errorf("not a decimal integer")));
    return std::nullopt;
  }
  return value;
}

domain::workflow::Facts OrderWorkflowFacts(const domain::orders::Order& order) {
  return domain::orders::WorkflowFactsOf(order);
}

bool UnknownDelivery(const domain::workflow::Facts& facts) {
  return domain::workflow::DeliveryClass(facts) == "unknown";
}

const jsonx::Fields<IntakeApprovalView>& IntakeApprovalView::JsonFields() {
  using T = IntakeApprovalView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::method>("method", jsonx::kOmitEmpty),
      jsonx::Field<&T::required>("required"),
      jsonx::Field<&T::approved>("approved"),
      jsonx::Field<&T::signed_by>("signedBy", jsonx::kOmitEmpty),
      jsonx::Field<&T::signed_at>("signedAt", jsonx::kOmitEmpty),
  };
  return fields;
}

IntakeApprovalView IntakeApprovalViewOf(const domain::orders::IntakeApproval& approval) {
  IntakeApprovalView view{.method = approval.method,
                          .required = approval.required,
                          .approved = approval.approved,
                          .signed_by = approval.signed_by,
                          .signed_at = std::nullopt};
  // An unset signing time stays nullopt, so signedAt is left out of the JSON instead of showing a
  // zero date.
  if (!clock::IsZero(approval.signed_at)) view.signed_at = response::Instant(approval.signed_at);
  return view;
}

// Copied field by field; a field added to Request reaches the copy only when it is also added
// here.
httpx::Request RequestWithContext(const httpx::Request& r, ctx::Context c) {
  httpx::Request copy;
  copy.method = r.method;
  copy.target = r.target;
  copy.url = r.url;
  copy.proto = r.proto;
  copy.header = r.header;
  copy.host = r.host;
  copy.remote_addr = r.remote_addr;
  copy.tls = r.tls;
  copy.context = std::move(c);
  copy.pattern = r.pattern;
  copy.path_values = r.path_values;
  return copy;
}

}  // namespace kalvento::httpapi::orders
