#pragma once

// The one road by which a station changes an order's status.

#include "internal/domain/orders/source.h"

namespace kalvento::domain::orders {

// Reads the order from the source, applies the transition rule, runs the
// release check where the target needs one and hands the write to the
// source: to from_order with the order read, when it is named (usually into
// source's object), else to source by number. A repeated request for the
// status the order already has is answered as unchanged without a write
// (except for complete and canceled, which the transition rule refuses).
// Nothing is retried.
errs::Result<StatusResult> ChangeStatus(const ctx::Context& c, const tenant::ID& tenant,
                                        Source& source, StatusFromOrderSetter* from_order,
                                        const OrderNumber& number, Status target,
                                        WriteOptions options);

}  // namespace kalvento::domain::orders
