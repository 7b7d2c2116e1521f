/*
 * Checks page reading and text folding with tables, each row traced by name. The reading tests
 * share a default size of 25 and a ceiling of 100, except the one for badly declared routes.
 * Failures are compared through InvalidParameterName, so a fault of another kind shows up as a
 * missing name rather than a wrong one.
 */
#include "internal/httpapi/paging/paging.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::paging {
namespace {

// The parameter a request.invalid_parameter fault names, or nothing when err
// is some other failure.
std::optional<std::string> InvalidParameterName(const errs::Error& err) {
  const std::optional<apperr::Error> fault = apperr::From(err);
  if (!fault || fault->code() != "request.invalid_parameter" || !fault->params()) {
    return std::nullopt;
  }
  const apperr::ParamValue* value = fault->params()->Find("parameter");
  // The type is tested first because std::get throws on a variant holding something else.
  if (value == nullptr || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  return std::get<std::string>(*value);
}

TEST(ReadTest, ReadsPageAndSize) {
  // Absence and an empty list of values both give the defaults; the row with 2 and 7 gives 7
  // because the last value is read.
  struct Case {
    const char* name;
    Query query;
    std::int64_t page;
    std::int64_t size;
  } cases[] = {
      {"defaults", {}, 1, 25},
      {"no values counts as absent", {{"page", {}}}, 1, 25},
      {"size at the ceiling", {{"size", {"100"}}}, 1, 100},
      {"last value counts", {{"page", {"2", "7"}}}, 7, 25},
      {"blanks around", {{"page", {" 3 "}}, {"size", {"\t10\n"}}}, 3, 10},
      {"plus sign", {{"page", {"+4"}}}, 4, 25},
      {"leading zeros", {{"size", {"007"}}}, 1, 7},
      {"largest page", {{"page", {"9223372036854775807"}}}, INT64_MAX, 25},
      {"other parameters ignored", {{"sort", {"name"}}, {"order", {"desc"}}}, 1, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Result<Page> got = Read(c.query, 25, 100);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->page, c.page);
    EXPECT_EQ(got->size, c.size);
  }
}

TEST(ReadTest, RefusesBadValuesNamingTheParameter) {
  // An empty text is a value that fails, unlike an empty list of values. The row +-3 loses its
  // plus sign and then stops at the minus, and the row with both parameters bad names page because
  // it is read first.
  struct Case {
    const char* name;
    Query query;
    std::string parameter;
  } cases[] = {
      {"size zero", {{"size", {"0"}}}, "size"},
      {"negative size", {{"size", {"-1"}}}, "size"},
      {"size above the ceiling", {{"size", {"101"}}}, "size"},
      {"page zero", {{"page", {"0"}}}, "page"},
      {"decimal point", {{"page", {"3.0"}}}, "page"},
      {"hexadecimal", {{"page", {"0x10"}}}, "page"},
      {"empty", {{"page", {""}}}, "page"},
      {"blank", {{"size", {"  "}}}, "size"},
      {"sign only", {{"page", {"+"}}}, "page"},
      {"two signs", {{"page", {"+-3"}}}, "page"},
      {"inner blank", {{"page", {"1 2"}}}, "page"},
      {"one above the largest page", {{"page", {"9223372036854775808"}}}, "page"},
      {"below the smallest integer", {{"page", {"-9223372036854775809"}}}, "page"},
      {"only the last value counts", {{"page", {"2", "x"}}}, "page"},
      {"page named first", {{"page", {"x"}}, {"size", {"x"}}}, "page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Result<Page> got = Read(c.query, 25, 100);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(InvalidParameterName(got.error()), c.parameter) << got.error().Message();
    EXPECT_EQ(apperr::StatusOf(got.error()), 400);
  }
}

TEST(ReadTest, RouteWithoutUsableDefaultsPanics) {
  const std::string message = "paging: a route needs a default size and a ceiling at or above it";
  // A zero default, a negative one and a ceiling just below the default each have to throw.
  for (auto [default_size, ceiling] :
       {std::pair<std::int64_t, std::int64_t>{0, 10}, {-1, 10}, {20, 19}}) {
    SCOPED_TRACE(default_size);
    try {
      errs::Discard(Read({}, default_size, ceiling));
      ADD_FAILURE() << "no panic";
    } catch (const errs::Panic& panic) {
      EXPECT_EQ(panic.what(), message);
    }
  }
  // A ceiling equal to the default is the allowed boundary.
  EXPECT_TRUE(Read({}, 10, 10).has_value());
}

// The thorn and "æ" rows contain the lead byte 0xC3 and so pass through the folding loop
// untouched, whereas the combining mark row lacks it and takes the early return. In the malformed
// row the lone 0xC3 and the closing 0xFF survive while the "ü" between them still becomes u.
TEST(FoldTest, MakesSortKeys) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"trimmed and lowered", "  M\u00FCller  ", "muller"},
      {"capital umlauts", "\u00C4RGER \u00D6L \u00DCBEL", "arger ol ubel"},
      {"capital sharp s", "STRA\u1E9EE", "strasse"},
      {"only the German letters fold", "\u00C6r\u00F8", "\u00E6r\u00F8"},
      {"thorn stays", "\u00DE\u00F3r", "\u00FE\u00F3r"},
      {"inner blanks stay", " J\u00FCrgen   Wei\u00DF ", "jurgen   weiss"},
      {"combining mark stays", "Zoe\u0308", "zoe\u0308"},
      {"unicode space trimmed", "\u3000Anna\u00A0", "anna"},
      {"malformed bytes stay", "\xC3 \u00FC\xFF", "\xC3 u\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fold(c.in), c.want);
  }
}

}  // namespace
}  // namespace kalvento::httpapi::paging
