/*
 * Checks that parsing and writing a tree loses nothing, that trees built by hand compare equal to
 * parsed ones, and that bad input is refused at the right stage. The helper turns a tree into
 * text, or a failure into an "error: " string, so both outcomes can be compared as plain strings.
 */
#include "internal/platform/jsonx/value.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::jsonx {
namespace {

std::string Written(const Value& v, StringMode mode = StringMode::kEscapeHTML) {
  Writer w(WriteOptions{mode});
  Write(w, v);
  auto r = std::move(w).Finish();
  return r ? *r : "error: " + r.error().Message();
}

TEST(ValueTest, ParseKeepsOrderRepeatsAndNumberText) {
  // 1.50, -0 and 1e400 would change or overflow if they passed through a double; here they must
  // come back unchanged.
  auto v = Parse(R"( { "b" : 1.50, "a" : [true, null, "<x>", -0, 1e400], "b" : {"c":{}} } )");
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  ASSERT_TRUE(v->is_object());
  ASSERT_EQ(v->object().size(), 3U);
  EXPECT_EQ(v->object()[0].value, Value::Number("1.50"));
  // The last of repeated members is the one a lookup sees.
  const Value* b = v->Find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->is_object());
  EXPECT_EQ(v->Find("z"), nullptr);
  EXPECT_EQ(Written(*v), R"({"b":1.50,"a":[true,null,"\u003cx\u003e",-0,1e400],"b":{"c":{}}})");
  EXPECT_EQ(Written(*v, StringMode::kPlain),
            R"({"b":1.50,"a":[true,null,"<x>",-0,1e400],"b":{"c":{}}})");
}

TEST(ValueTest, BuildAndCompare) {
  // Starts as null; the first Add makes it an object.
  Value v;
  v.Add("n", Value::Int(-3));
  v.Add("u", Value::Uint(18446744073709551615ULL));
  v.Add("s", Value::String("x\u2028"));
  v.Add("l", Value::MakeArray({Value::Bool(false), Value()}));
  EXPECT_EQ(Written(v), R"({"n":-3,"u":18446744073709551615,"s":"x\u2028","l":[false,null]})");
  auto back = Parse(Written(v));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, v);
  EXPECT_FALSE(*back == Value::MakeObject());
  // Both hold the text "1", so only the kind tells them apart.
  EXPECT_FALSE(Value::Number("1") == Value::String("1"));
}

TEST(ValueTest, ParseErrorsAndBadNumbers) {
  // The value ends at the first closing brace; the second is trailing text.
  EXPECT_FALSE(Parse(R"({"a":1}})").has_value());
  EXPECT_FALSE(Parse("").has_value());
  ReadOptions o;
  o.duplicates = Duplicates::kRefuse;
  EXPECT_FALSE(Parse(R"({"a":1,"a":2})", o).has_value());
  // The factory accepts "1." as it is; the failure appears only on writing.
  EXPECT_EQ(Written(Value::Number("1.")), "error: json: invalid number literal \"1.\"");
}

TEST(ValueTest, DeepNestingDoesNotRecurseWhileParsing) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  auto v = Parse(deep);
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->is_array());
}

}  // namespace
}  // namespace kalvento::jsonx
