/*
 * Checks the requested sort key and direction against a caller's list of keys, taking the first
 * value of each parameter and reporting the first one found wrong.
 */
#include "internal/httpapi/paging/sorting.h"

#include <algorithm>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::paging::detail {
namespace {

std::string_view FirstTrimmed(const Query& query, std::string_view name) {
  const auto it = query.find(name);
  if (it == query.end() || it->second.empty()) return {};
  return textfold::TrimSpace(it->second.front());
}

}  // namespace

errs::Result<Sorting> ReadSortingKeys(const Query& query, std::span<const std::string_view> keys) {
  const std::string_view sort = FirstTrimmed(query, kSortParameter);
  const std::string_view order = FirstTrimmed(query, kOrderParameter);
  if (sort.empty()) {
    if (!order.empty()) return errs::Fail(InvalidParameter(kOrderParameter));
    return Sorting{};
  }
  // Judged before the direction's spelling, so a request with both wrong is told about sort.
  if (std::find(keys.begin(), keys.end(), sort) == keys.end()) {
    return errs::Fail(InvalidParameter(kSortParameter));
  }
  if (!order.empty() && order != "asc" && order != "desc") {
    return errs::Fail(InvalidParameter(kOrderParameter));
  }
  // An empty order leaves descending false; the key is copied out of the query's text.
  return Sorting{std::string(sort), order == "desc"};
}

}  // namespace kalvento::httpapi::paging::detail
