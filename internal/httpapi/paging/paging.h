#pragma once

// Page number and size of list requests, and the sort key of texts in lists.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::httpapi::paging {

// A request's query parameters: each name with its values in request order.
using Query = urlx::Values;

// Query parameter names shared with the sorting reader and the page record.
inline constexpr std::string_view kPageParameter = "page";
inline constexpr std::string_view kSizeParameter = "size";
inline constexpr std::string_view kSortParameter = "sort";
inline constexpr std::string_view kOrderParameter = "order";

struct Page {
  std::int64_t page = 0;
  std::int64_t size = 0;
};

// Reads "page" (default 1, at least 1) and "size" (default default_size, 1 to
// ceiling). Of a repeated parameter the last value counts; a value is a
// decimal integer with an optional sign and white space around it. A value
// that is present but unusable fails with request.invalid_parameter naming
// the parameter ("page" first); it never falls back to the default.
// Throws errs::Panic when default_size is not positive or ceiling lies below
// it: the route is declared wrongly.
errs::Result<Page> Read(const Query& query, std::int64_t default_size, std::int64_t ceiling);

// request.invalid_parameter naming the parameter.
errs::Error InvalidParameter(std::string_view name);

// The sort key of a text: trimmed, lower case (Unicode simple mapping), with
// "ä", "ö", "ü" folded to the plain vowel and "ß" to "ss". Every other
// character, and any malformed UTF-8 byte, stays as it is.
std::string Fold(std::string_view text);

}  // namespace kalvento::httpapi::paging
