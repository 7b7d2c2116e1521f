#pragma once

// The prescription inbox family: list, stock check, confirm, close,
// assignment to a shop order and the automatic acceptance's state and dry
// run. Its services are declared by the prescriptions component.

#include <memory>
#include <string_view>

#include "internal/domain/prescriptions/staff.h"
#include "internal/domain/workflow/reader.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::orders {
struct OrdersDeps;
}  // namespace kalvento::httpapi::orders

namespace kalvento::httpapi::prescriptions {

// A route whose service is absent answers internal.unavailable before the
// session is looked at.
struct PrescriptionsDeps {
  // The default policy when absent.
  std::shared_ptr<domain::workflow::Reader> workflow;
  std::shared_ptr<domain::prescriptions::PrescriptionAssignment> assignment;
  // The lock check before an assignment; the handler puts the order routes'
  // own in its place when absent.
  std::shared_ptr<const orders::OrdersDeps> orders;
  domain::prescriptions::PrescriptionInbox* inbox = nullptr;
  std::shared_ptr<domain::prescriptions::PrescriptionAutomation> automation;
  std::shared_ptr<domain::prescriptions::PrescriptionPreview> preview;
  // The system clock when absent.
  clock::NowFunc now;

  clock::Instant Now() const { return now ? now() : clock::Now(); }
};

void RegisterPrescriptions(chain::APIMux& mux, const PrescriptionsDeps& deps);

// A service error as the family answers it: the assignment's sentinels as
// resource.conflict or internal.unavailable, a fault unchanged, a boundary
// failure as internal.unavailable, a request fault as its code with field,
// index and limit; anything else unchanged. The error stays the cause.
errs::Error PrescriptionFault(const errs::Error& err);

}  // namespace kalvento::httpapi::prescriptions
