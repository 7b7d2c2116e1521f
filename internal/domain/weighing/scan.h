#pragma once

// What stations scan: the order QR payload ("KALVENTO:ORDER:" and the order
// number in capitals, a JSON object with "orderNumber", or an order number
// somewhere in the text) and batch numbers from labels or typed by hand.

#include <string>
#include <string_view>

#include "internal/domain/weighing/values.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::weighing {

inline constexpr std::string_view kOrderPayloadPrefix = "KALVENTO:ORDER:";
inline constexpr std::string_view kBatchLabelPayloadPrefix = "KALVENTO:DEFEKTUR:";

// The order number a scanner delivered; weighing.qr_unreadable otherwise.
errs::Result<OrderNumber> ParseQR(std::string_view payload);

// The batch number without surrounding blanks, a scanner's symbology
// identifier and leading characters that are neither letters nor digits, in
// upper case; empty when nothing is left.
std::string CanonicalBatch(std::string_view text);

}  // namespace kalvento::domain::weighing
