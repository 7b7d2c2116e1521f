#pragma once

// Sorting and cutting of list answers that are held in memory in full: the
// requested column and direction, a stable sort that keeps rows without a
// value last in both directions, and one page of converted rows.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpapi/paging/paging.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi::paging {

// One sortable column of a list route's fixed table.
template <class Row>
struct Column {
  std::string key;  // the "sort" value that selects it, compared exactly
  std::function<bool(const Row&, const Row&)> less;  // ascending; none never sorts
  std::function<bool(const Row&)> last;              // rows that go after all others
};

struct Sorting {
  std::string key;  // "" when no column was asked for
  bool descending = false;
};

namespace detail {
// The reading of ReadSorting over the columns' keys.
errs::Result<Sorting> ReadSortingKeys(const Query& query, std::span<const std::string_view> keys);
}  // namespace detail

// The requested column and direction: "sort" must name a column exactly
// (after trimming), "order" must be empty, "asc" or "desc", and an order
// without a column is refused. Of a repeated parameter the first value
// counts.
template <class Row>
errs::Result<Sorting> ReadSorting(const Query& query, std::span<const Column<Row>> columns) {
  std::vector<std::string_view> keys;
  keys.reserve(columns.size());
  for (const Column<Row>& column : columns) keys.push_back(column.key);
  return detail::ReadSortingKeys(query, keys);
}

// A stably sorted copy of rows; the input keeps its order. Rows marked Last
// follow all others whichever the direction, and rows that compare equal
// keep their input order, so descending is not ascending reversed.
template <class Row>
std::vector<Row> Sort(std::span<const Row> rows, const Sorting& sorting,
                      std::span<const Column<Row>> columns) {
  std::vector<Row> sorted(rows.begin(), rows.end());
  if (sorting.key.empty()) return sorted;
  const auto column = std::find_if(columns.begin(), columns.end(),
                                   [&](const Column<Row>& c) { return c.key == sorting.key; });
  if (column == columns.end() || !column->less) return sorted;
  const bool descending = sorting.descending;
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Row& a, const Row& b) {
    const bool a_last = column->last && column->last(a);
    const bool b_last = column->last && column->last(b);
    if (a_last || b_last) return !a_last && b_last;
    return descending ? column->less(b, a) : column->less(a, b);
  });
  return sorted;
}

// One page of a list answer.
template <class View>
struct PageOf {
  std::vector<View> items;
  std::int64_t page = 0;
  std::int64_t size = 0;
  std::int64_t total = 0;

  static const jsonx::Fields<PageOf>& JsonFields() {
    static const jsonx::Fields<PageOf> fields{
        jsonx::Field<&PageOf::items>("items"),
        jsonx::Field<&PageOf::page>("page"),
        jsonx::Field<&PageOf::size>("size"),
        jsonx::Field<&PageOf::total>("total"),
    };
    return fields;
  }
};

// Cuts the requested page (size at least 1, as Read guarantees) out of the
// sorted rows and converts only its rows; a page beyond the end is empty and
// still reports the whole count.
template <class Row, class Convert>
auto Map(std::span<const Row> rows, Page requested, Convert convert)
    -> PageOf<std::invoke_result_t<Convert, const Row&>> {
  PageOf<std::invoke_result_t<Convert, const Row&>> out;
  out.page = requested.page;
  out.size = requested.size;
  out.total = static_cast<std::int64_t>(rows.size());
  const std::int64_t size = std::max<std::int64_t>(requested.size, 1);
  const std::int64_t pages = (out.total + size - 1) / size;
  if (requested.page < 1 || requested.page > pages) return out;
  const std::int64_t from = size * (requested.page - 1);
  const std::int64_t to = std::min(from + size, out.total);
  out.items.reserve(static_cast<std::size_t>(to - from));
  for (std::int64_t i = from; i < to; ++i) {
    out.items.push_back(convert(rows[static_cast<std::size_t>(i)]));
  }
  return out;
}

}  // namespace kalvento::httpapi::paging
