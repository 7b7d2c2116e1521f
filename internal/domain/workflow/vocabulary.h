#pragma once

// The closed word lists of the workflow policy; each call gives a fresh list
// in the order the defaults use.

#include <cstddef>
#include <string>
#include <vector>

namespace kalvento::domain::workflow {

// The longest platform delivery value an override may name, in bytes.
inline constexpr std::size_t kMaxDeliveryBytes = 128;
// The most payment overrides a policy holds.
inline constexpr std::size_t kMaxPaymentOverrides = 64;

// "new" ... "onhold_other": the ten statuses an order inbox may list.
std::vector<std::string> OrderInboxStatuses();
// "new", "confirmed", "inprocess" and the four on-hold words.
std::vector<std::string> FillingStatuses();
// The statuses the bench fills when a pharmacy chose none: "confirmed" and
// "inprocess", the status the office's own step sets.
std::vector<std::string> FillingStatusesByDefault();
// "pickup", "machine", "shipping", "unknown".
std::vector<std::string> DeliveryClasses();
std::vector<std::string> PrescriptionStatuses();
std::vector<std::string> PrescriptionActions();
// "settled", "open-or-settled", "any".
bool IsPaymentRule(std::string_view word);

}  // namespace kalvento::domain::workflow
