#pragma once

// The stored form of a local product record: a JSON object with every
// member written, in a fixed order, kinds, sources and availability as
// their stored words and numbers, instants in UTC with up to nine fraction
// digits.

#include <string>
#include <string_view>

#include "internal/domain/inventory/product.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::repository::inventory {

errs::Result<std::string> EncodeProduct(const domain::inventory::Product& product);

// Strict: unknown members, trailing content after the object, a kind,
// source or availability outside the stored vocabulary and unreadable
// instants are refused with internal.error. key names the document in the
// cause.
errs::Result<domain::inventory::Product> DecodeProduct(std::string_view payload,
                                                       std::string_view key);

}  // namespace kalvento::repository::inventory
