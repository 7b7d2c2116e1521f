/*
 * Runs ParseMediaType over a table of header values and compares the returned type, or expects a
 * refusal where want is null. Parameters are not returned, so their handling shows only in whether
 * the whole value is accepted.
 */
#include "internal/httpapi/body/media_type.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::httpapi::body {
namespace {

TEST(ParseMediaTypeTest, TypeAndParameters) {
  struct Case {
    const char* name;
    std::string value;
    const char* want;  // nullptr: refused
  };
  // Parameter names are lower-cased before they are compared: "a=1; A=1" is one name with one
  // value and passes, while "a=1; a=2" fails. After "charset=utf-8" the rest " ; " trims to a lone
  // semicolon, which ends the parse without a fault.
  const Case cases[] = {
      {"plain", "application/json", "application/json"},
      {"case and blanks", " Application/JSON ; Charset=UTF-8", "application/json"},
      {"type without subtype", "application", "application"},
      {"trailing semicolon", "text/plain;", "text/plain"},
      {"trailing semicolon after a parameter", "text/plain; charset=utf-8 ; ", "text/plain"},
      {"quoted value with specials", "text/plain; title=\"a; b=c\"", "text/plain"},
      {"empty quoted value", "text/plain; a=\"\"", "text/plain"},
      {"escaped quote", "text/plain; a=\"x\\\"y\"", "text/plain"},
      {"same parameter twice, equal", "text/plain; a=1; A=1", "text/plain"},
      {"empty", "", nullptr},
      {"blanks", "   ", nullptr},
      {"no type before slash", "/json", nullptr},
      {"no subtype", "application/", nullptr},
      {"content after subtype", "application/json x", nullptr},
      {"second slash", "application/json/x", nullptr},
      {"non-ASCII type", "application/j\xC3\xA4son", nullptr},
      {"parameter without value", "application/json; charset", nullptr},
      {"parameter with empty value", "application/json; charset=", nullptr},
      {"unterminated quote", "text/plain; a=\"x", nullptr},
      {"line break in quote", "text/plain; a=\"x\ny\"", nullptr},
      {"garbage after parameter", "text/plain; a=1 b", nullptr},
      {"same parameter twice, different", "text/plain; a=1; a=2", nullptr},
      {"continuation twice, different", "text/plain; a*0=1; a*0=2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Result<std::string> got = ParseMediaType(c.value);
    if (c.want == nullptr) {
      // The streamed *got is evaluated only if the expectation fails, which is when a value
      // exists.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      // ASSERT leaves the test here, so *got below is not read from a failed result.
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace kalvento::httpapi::body
