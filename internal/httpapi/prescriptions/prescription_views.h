#pragma once

// The JSON answers of the prescription routes (prescription_views.cc).

#include <cstdint>
#include <vector>

#include "internal/domain/prescriptions/manual.h"
#include "internal/domain/prescriptions/model.h"
#include "internal/domain/prescriptions/preview.h"
#include "internal/domain/prescriptions/staff.h"
#include "internal/domain/workflow/policy.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::prescriptions {

// 200 with the inbox: every prescription with its lines and the automatic
// acceptance's verdict under the workflow policy.
void WritePrescriptionList(httpx::ResponseWriter& w,
                           const std::vector<domain::prescriptions::Prescription>& all,
                           const domain::workflow::Policy& policy);
// 200 with the stock check of each prescription.
void WritePrescriptionChecks(httpx::ResponseWriter& w,
                             const std::vector<domain::prescriptions::PrescriptionCheck>& checks);
// 200 with the outcome of each write; X-Kalvento-Cache-Pending when one of
// them is pending in the order cache.
void WritePrescriptionOutcomes(httpx::ResponseWriter& w,
                               const std::vector<domain::prescriptions::Outcome>& outcomes);
// 200 with the automation's state and its audit window.
void WritePrescriptionAutomation(httpx::ResponseWriter& w,
                                 const domain::prescriptions::PrescriptionAutomationState& state,
                                 std::int64_t hours, std::int64_t limit, clock::Instant now);
// 200 with what the automatic acceptance would do with each prescription.
void WritePrescriptionPreview(httpx::ResponseWriter& w,
                              const std::vector<domain::prescriptions::PreviewRow>& rows);

}  // namespace kalvento::httpapi::prescriptions
