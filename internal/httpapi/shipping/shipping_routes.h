#pragma once

// The shipping family: buying (or reusing) an order's carrier label, its
// document or receipt, the list of staff who ship, and the recovery of
// purchases whose result was not recorded. The exactly-once purchase, the
// recovery and the operator list are the shipping component's.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/domain/shipping/coordinator.h"
#include "internal/domain/shipping/model.h"
#include "internal/domain/shipping/operator_log.h"
#include "internal/domain/shipping/ports.h"
#include "internal/domain/shipping/progress.h"
#include "internal/domain/shipping/recoverer.h"
#include "internal/domain/shipping/shipment.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::shipping {

using TenantFlagFunc = std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)>;

// Every member may be absent; a route without the members it needs answers
// internal.unavailable.
struct ShippingDeps {
  std::shared_ptr<domain::shipping::Coordinator> labels;
  std::shared_ptr<const domain::shipping::Recoverer> documents;
  std::shared_ptr<domain::shipping::LabelRepository> records;
  // The print log's attempts that reached paper: how far a shipment got.
  std::shared_ptr<domain::shipping::PrintedPapers> printed;
  std::shared_ptr<const domain::shipping::OperatorLog> operators;
  domain::shipping::ShipmentSource* shipments = nullptr;
  // The pharmacy works in demonstration mode: labels are simulated.
  TenantFlagFunc test_mode;
  // The store's write latch; absent when the store has none.
  std::function<errs::Result<void>(const tenant::ID&)> assert_writable;
  // The settings allow the staff operator figures.
  TenantFlagFunc analytics;
  // How long label markers and operator entries are kept; 0 when absent.
  std::function<std::chrono::nanoseconds(const ctx::Context&, const tenant::ID&)> marker_retention;
  // The system clock when absent.
  clock::NowFunc now;

  clock::Instant Now() const { return now ? now() : clock::Now(); }
};

void RegisterShipping(chain::APIMux& mux, const ShippingDeps& deps);

// The level a request names: blank is the order's own, "standard" and
// "express" exactly as sent; anything else is answered as
// request.invalid_parameter on serviceLevel and gives none.
std::optional<domain::shipping::ServiceLevel> ShippingServiceLevelParam(httpx::ResponseWriter& w,
                                                                        std::string_view text);
// A shipping fault as its code with tracking, missing and (for an unknown
// carrier) carrier; any other error unchanged. The error stays the cause.
errs::Error ShippingFault(const errs::Error& err);

}  // namespace kalvento::httpapi::shipping
