/*
 * Tests the reading of the sort request, the stable sort and the cutting of pages against small
 * in-memory tables. The first two tests share Columns, whose keys ReadSorting accepts and whose
 * comparisons Sort applies; Names turns a sorted list into one string to compare. The page test is
 * separate: it uses plain integers and counts conversions.
 */
#include "internal/httpapi/paging/sorting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/jsonx.h"

namespace kalvento::httpapi::paging {
namespace {

struct Row {
  std::string name;
  std::optional<int> expiry;  // none: no value for the column
};

// The static vector outlives the spans taken from it. The expiry comparison dereferences both
// optionals, which holds only because its last function takes rows without a value out before less
// is called; the broken column has no comparison at all.
const std::vector<Column<Row>>& Columns() {
  static const std::vector<Column<Row>> columns = {
      {"name", [](const Row& a, const Row& b) { return a.name < b.name; }, nullptr},
      {"expiry", [](const Row& a, const Row& b) { return *a.expiry < *b.expiry; },
       [](const Row& r) { return !r.expiry.has_value(); }},
      {"broken", nullptr, nullptr},
  };
  return columns;
}

std::string FaultParameter(const errs::Error& err) {
  const std::optional<apperr::Error> fault = apperr::From(err);
  // The question mark matches none of the expected names, so an unrelated failure fails the
  // comparison.
  if (!fault || fault->code() != "request.invalid_parameter" || !fault->params()) return "?";
  const apperr::ParamValue* value = fault->params()->Find("parameter");
  return value == nullptr ? "?" : std::get<std::string>(*value);
}

std::string Names(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) out += r.name;
  return out;
}

TEST(ReadSortingTest, ReadsColumnAndDirection) {
  struct Case {
    const char* name;
    Query query;
    std::string key;  // "" with a fault
    bool descending;
    std::string fault;  // the parameter named, "" for success
  } cases[] = {
      {"nothing", {}, "", false, ""},
      {"blanks around sort", {{"sort", {" name "}}}, "name", false, ""},
      {"empty order is ascending", {{"sort", {"name"}}, {"order", {""}}}, "name", false, ""},
      {"asc", {{"sort", {"name"}}, {"order", {"asc"}}}, "name", false, ""},
      {"desc", {{"sort", {"expiry"}}, {"order", {"desc"}}}, "expiry", true, ""},
      {"first value counts",
       {{"sort", {"expiry", "zzz"}}, {"order", {"desc", "x"}}},
       "expiry",
       true,
       ""},
      {"order without sort", {{"order", {"desc"}}}, "", false, "order"},
      {"letter case of sort", {{"sort", {"Name"}}}, "", false, "sort"},
      {"unknown sort", {{"sort", {"price"}}}, "", false, "sort"},
      {"DESC upper case", {{"sort", {"name"}}, {"order", {"DESC"}}}, "", false, "order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Result<Sorting> got = ReadSorting<Row>(c.query, Columns());
    if (!c.fault.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(FaultParameter(got.error()), c.fault);
      // A refused request has no sorting to inspect.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->key, c.key);
    EXPECT_EQ(got->descending, c.descending);
  }
}

TEST(SortTest, KeepsUnmarkedRowsLastAndTiesStableInBothDirections) {
  const std::vector<Row> rows = {{"a", std::nullopt}, {"b", 3}, {"c", 1}, {"d", 3},
                                 {"e", std::nullopt}, {"f", 2}};
  // c has 1, f has 2, b and d tie at 3 in input order, and the undated a and e close the list in
  // theirs.
  EXPECT_EQ(Names(Sort<Row>(rows, {"expiry", false}, Columns())), "cfbdae");
  // Equal rows b and d keep their input order descending too, and the rows
  // without an expiry still follow all dated rows.
  EXPECT_EQ(Names(Sort<Row>(rows, {"expiry", true}, Columns())), "bdfcae");
  EXPECT_EQ(Names(rows), "abcdef") << "the input is never reordered";
  EXPECT_EQ(Names(Sort<Row>(rows, {"", false}, Columns())), "abcdef");
  // Without a comparison the rows come back in input order, even when descending is asked for.
  EXPECT_EQ(Names(Sort<Row>(rows, {"broken", true}, Columns())), "abcdef");
  EXPECT_EQ(Names(Sort<Row>(rows, {"name", true}, Columns())), "fedcba");
}

TEST(MapTest, CutsPagesAndReportsTheWholeCount) {
  // At 50 a page, 101 rows make (101 + 49) / 50 = 3 pages, so page 3 holds the single row 100 and
  // page 4 lies beyond the end.
  std::vector<int> rows(101);
  for (int i = 0; i < 101; ++i) rows[i] = i;
  int converted = 0;
  const auto convert = [&](const int& v) {
    ++converted;
    return std::to_string(v);
  };
  struct Case {
    std::int64_t page;
    std::vector<std::string> first_last;  // empty for no items
    std::size_t count;
  } cases[] = {
      {1, {"0", "49"}, 50},
      {3, {"100", "100"}, 1},
      {4, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // The lambda counts into this variable by reference, so it starts from zero for each page.
    converted = 0;
    const PageOf<std::string> page = Map<int>(rows, Page{c.page, 50}, convert);
    EXPECT_EQ(page.items.size(), c.count);
    EXPECT_EQ(converted, static_cast<int>(c.count)) << "only the page's rows are converted";
    EXPECT_EQ(page.total, 101);
    EXPECT_EQ(page.page, c.page);
    EXPECT_EQ(page.size, 50);
    if (!c.first_last.empty()) {
      EXPECT_EQ(page.items.front(), c.first_last[0]);
      EXPECT_EQ(page.items.back(), c.first_last[1]);
    }
  }
  // No rows give (0 + 49) / 50 = 0 pages, so even page 1 is past the end, and items is still
  // encoded as an empty array.
  const PageOf<std::string> empty = Map<int>(std::vector<int>{}, Page{1, 50}, convert);
  EXPECT_EQ(*jsonx::Encode(empty), R"({"items":[],"page":1,"size":50,"total":0})");
}

}  // namespace
}  // namespace kalvento::httpapi::paging
