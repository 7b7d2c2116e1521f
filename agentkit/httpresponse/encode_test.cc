/*
 * Checks EncodeJSON on a struct that lists its fields through JsonFields, on a hand-built tree and
 * on a bare number: good input gives compact JSON with one closing line feed, while NaN and
 * infinity give no value.
 */
#include "agentkit/httpresponse/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kalvento::agentkit::httpresponse {
namespace {

struct Note {
  std::string text;
  double weight = 0;
  static const jsonx::Fields<Note>& JsonFields() {
    static const jsonx::Fields<Note> fields{
        jsonx::Field<&Note::text>("text"),
        jsonx::Field<&Note::weight>("weight"),
    };
    return fields;
  }
};

TEST(EncodeJSONTest, KeepsHTMLCharactersAndEndsWithOneLineFeed) {
  auto encoded = EncodeJSON(Note{"<b> & </b>", 1.5});
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(*encoded, "{\"text\":\"<b> & </b>\",\"weight\":1.5}\n");

  jsonx::Value tree = jsonx::Value::MakeObject();
  tree.Add("a", jsonx::Value::String("x<y"));
  EXPECT_EQ(EncodeJSON(tree).value(), "{\"a\":\"x<y\"}\n");
}

TEST(EncodeJSONTest, RefusesValuesJSONCannotCarry) {
  // The NaN sits in one field, yet the whole encoding is refused rather than that field dropped.
  EXPECT_FALSE(EncodeJSON(Note{"x", std::numeric_limits<double>::quiet_NaN()}).has_value());
  EXPECT_FALSE(EncodeJSON(std::numeric_limits<double>::infinity()).has_value());
}

}  // namespace
}  // namespace kalvento::agentkit::httpresponse
