/*
 * Runs a table of If-None-Match lines and own tags through NoneMatchNames: single tags, lists, the
 * star, weak prefixes and lines that cannot be read. Each row is a plain pair of strings with no
 * shared state, so rows can be added in any order.
 */
#include "internal/platform/httpx/validators.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::httpx {
namespace {

TEST(NoneMatchNamesTest, ListsStarsWeakTagsAndUnreadableLines) {
  struct Case {
    const char* name;
    std::string field;
    std::string etag;
    bool named;
  };
  // In the row for half of a tag, the parser takes everything up to the closing quote, so "a,b" is
  // compared whole and does not equal "a".
  const Case cases[] = {
      {"the tag itself", R"("abc")", R"("abc")", true},
      {"another tag", R"("abd")", R"("abc")", false},
      {"a weak client tag", R"(W/"abc")", R"("abc")", true},
      {"a weak own tag", R"("abc")", R"(W/"abc")", true},
      {"in a list with spaces", R"( "x" ,W/"y",  "abc" )", R"("abc")", true},
      {"a comma inside a tag", R"("a,b", "c")", R"("a,b")", true},
      {"half of a tag with a comma", R"("a,b")", R"("a")", false},
      {"any", " * ", R"("abc")", true},
      {"a star among tags", R"("x", *)", R"("abc")", false},
      {"no quotes", "abc", R"("abc")", false},
      {"text after the tag", R"("abc" x)", R"("abc")", false},
      {"an open quote", R"("abc)", R"("abc")", false},
      {"a blank inside", R"("a c")", R"("a c")", false},
      {"only commas", " , ,", R"("abc")", false},
      {"empty", "", R"("abc")", false},
      {"a lower-case weak prefix", R"(w/"abc")", R"("abc")", false},
      {"an unusable own tag", "abc", "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NoneMatchNames(c.field, c.etag), c.named);
  }
}

}  // namespace
}  // namespace kalvento::httpx
