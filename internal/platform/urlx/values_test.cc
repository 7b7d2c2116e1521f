/*
 * Checks how a query string becomes a map of names to value lists and how that map is read,
 * changed and written back. The first two tests run tables of inputs, each with its own trace
 * label so that a failure names its case. The second also compares the direct lookup with the full
 * parse, and the third takes a built map through encoding and parsing again.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/platform/urlx/urlx.h"

namespace kalvento::urlx {
namespace {

// A faulty pair costs only itself: the pairs around it are still returned next to the fault. With
// two bad escapes, as in "a=1&b=%zz&c=3&d=%", the fault names the first, "%zz".
TEST(ParseQueryTest, DecodesPairsAndReportsFaults) {
  struct Case {
    const char* name;
    std::string in;
    Values want;
    std::string fault;  // "" when none
  } cases[] = {
      {"two names", "a=1&b=2", {{"a", {"1"}}, {"b", {"2"}}}, ""},
      {"repeated name keeps order", "a=1&a=2&a=banana", {{"a", {"1", "2", "banana"}}}, ""},
      {"escapes and plus", "ascii=%3Ckey%3A+0x90%3E", {{"ascii", {"<key: 0x90>"}}}, ""},
      {"escaped semicolon", "a=%3B&b%3Bc=1", {{"a", {";"}}, {"b;c", {"1"}}}, ""},
      {"empty pairs skipped, name without value", "&&a&", {{"a", {""}}}, ""},
      {"empty name", "=x", {{"", {"x"}}}, ""},
      {"semicolon refused", "a=1;b=2", {}, "invalid semicolon separator in query"},
      {"only the semicolon pair skipped",
       "a=1&a=2;a=banana&c=3",
       {{"a", {"1"}}, {"c", {"3"}}},
       "invalid semicolon separator in query"},
      {"bad escape skips its pair",
       "a=1&b=%zz&c=3&d=%",
       {{"a", {"1"}}, {"c", {"3"}}},
       "invalid URL escape \"%zz\""},
      {"bad escape in name", "%x=1", {}, "invalid URL escape \"%x\""},
      {"empty", "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [values, fault] = ParseQuery(c.in);
    EXPECT_EQ(values, c.want);
    EXPECT_EQ(fault ? fault.Message() : "", c.fault);
  }
}

// The first value read without the map reads as the map's first value,
// whatever the pairs before it hold.
TEST(FirstQueryValueTest, ReadsAsTheParsedValuesGet) {
  // Pairs that the parser drops must be passed over here as well:
  // "orderNumber=%zz&orderNumber=B-2" gives "B-2". Names are compared after decoding, so
  // "order%4Eumber" is found as "orderNumber".
  struct Case {
    std::string query;
    std::string key;
    std::string want;
  } cases[] = {
      {"local=1&orderNumber=A-1", "orderNumber", "A-1"},
      {"orderNumber=A-1&orderNumber=B-2", "orderNumber", "A-1"},
      {"orderNumber=%zz&orderNumber=B-2", "orderNumber", "B-2"},
      {"orderNumber=A;1&orderNumber=B-2", "orderNumber", "B-2"},
      {"order%4Eumber=A%2D1+x", "orderNumber", "A-1 x"},
      {"a+b=1&a=2", "a b", "1"},
      {"%zz=1&a=2", "a", "2"},
      {"a=%zz&a", "a", ""},
      {"&&a&", "a", ""},
      {"=x&b=1", "", "x"},
      {"ab=1&a=2&a", "a", "2"},
      {"a=1", "b", ""},
      {"", "a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " / " + c.key);
    EXPECT_EQ(FirstQueryValue(c.query, c.key), c.want);
    // Both ways must give the same answer for the same row, so a change to one that misses the
    // other fails here.
    EXPECT_EQ(ParseQuery(c.query).first.Get(c.key), c.want);
  }
}

TEST(ValuesTest, HelpersAndSortedEncoding) {
  Values v{{"q", {"dogs", "&", "7"}}, {"a b", {"x y"}}};
  EXPECT_EQ(v.Get("q"), "dogs");
  EXPECT_EQ(v.Last("q"), "7");
  EXPECT_EQ(v.Get("none"), "");
  EXPECT_EQ(v.Last("none"), "");
  // Names come out sorted, while the values of one name keep their order.
  EXPECT_EQ(v.Encode(), "a+b=x+y&q=dogs&q=%26&q=7");

  // Set replaces all three values of "q", whereas the two Add calls build a list under "new".
  v.Set("q", "cats");
  v.Add("new", "1");
  v.Add("new", "2");
  v.Del("a b");
  EXPECT_FALSE(v.Has("a b"));
  EXPECT_TRUE(v.Has("new"));
  EXPECT_EQ(v.Encode(), "new=1&new=2&q=cats");
  EXPECT_EQ(Values{}.Encode(), "");

  const Values parsed = ParseQuery(v.Encode()).first;
  EXPECT_EQ(parsed, v);
  EXPECT_EQ(Parse("http://h/?x=1&x=2")->Query().Last("x"), "2");
}

}  // namespace
}  // namespace kalvento::urlx
