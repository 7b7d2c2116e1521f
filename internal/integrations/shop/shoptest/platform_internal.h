#pragma once

// Used only by the platform's own files: the answer pieces the partner API
// and the dashboard routes share.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::integrations::shop::shoptest::internal {

std::string Text(const jsonx::Value& v);
jsonx::Value Parsed(std::string_view raw);
// {"data": data} with the status.
Platform::Reply Envelope(jsonx::Value data, int status = 200);
// {"error": {"message": message}} with the status.
Platform::Reply Problem(int status, std::string_view message);
// {"pagination": {page, pageSize, pageCount, total}}.
jsonx::Value Pagination(std::int64_t page, std::int64_t size, std::int64_t total);
// A member of an object that must be a positive whole number; the
// fallback when it is absent or anything else.
std::int64_t IntMember(const jsonx::Value* object, std::string_view name, std::int64_t fallback);
// A string member's text; "" for anything else.
std::string TextMember(const jsonx::Value& object, std::string_view name);
// The order's wire record as JSON.
jsonx::Value WireValue(const Order& order);

}  // namespace kalvento::integrations::shop::shoptest::internal
