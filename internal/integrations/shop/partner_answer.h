#pragma once

// Used only by the partner client's own files: the shared pieces of reading
// the data member of partner answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/integrations/shop/order.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::integrations::shop::partneranswer {

// partner.unexpected_response with the cause "shop: the shop refused the
// request": the platform answered, but not as agreed.
apperr::Error Refused();
// The trimmed text as an owned string.
std::string TrimmedCopy(std::string_view s);
// The compact JSON text of a value, for the record decoders.
std::string TextOf(const jsonx::Value& v);
// The member of an object; none when absent, when the value is no object,
// or when the member is null.
const jsonx::Value* Present(const jsonx::Value& object, std::string_view name);
// An integer member (a whole JSON number); none when absent or null.
// Anything else is `ok` false.
struct IntMember {
  std::optional<std::int64_t> value;
  bool ok = true;
};
IntMember IntOf(const jsonx::Value& object, std::string_view name);
// A string member; "" when absent or null; `ok` false for another type.
struct StringMember {
  std::string value;
  bool ok = true;
};
StringMember StringOf(const jsonx::Value& object, std::string_view name);
// "The order is not known to the shop", which the orders domain also reads
// as its own not-found, so that a fallback route may take over.
errs::Error OrderNotKnown();

// One page of the platform's order listing: its rows and the pagination the
// platform reported (0 for a member it left out).
struct ListPage {
  std::vector<Order> rows{};
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  std::int64_t page_count = 0;  // 0: unknown
  std::int64_t total = 0;
};
// Reads the answer to a request for the page of the given size: Refused()
// when the rows are no array, a record is unreadable, there are more rows
// than the page holds, or the pagination is no object, not whole numbers,
// negative, or names another page or page size than was asked for.
errs::Result<ListPage> ReadListAnswer(const jsonx::Value& data, std::int64_t page,
                                      std::int64_t page_size);

}  // namespace kalvento::integrations::shop::partneranswer
