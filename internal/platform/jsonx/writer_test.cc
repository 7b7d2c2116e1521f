/*
 * Pins the exact bytes of the output and the two ways a writer can refuse. Tables drive the string
 * and float functions directly, while the Writer tests chain calls as real callers do. Values that
 * JSON cannot carry must come back as an error from Finish, whereas calls in the wrong order must
 * throw at once.
 */
#include "internal/platform/jsonx/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kalvento::jsonx {
namespace {

std::string Quoted(std::string_view text, StringMode mode) {
  std::string out;
  AppendString(out, text, mode);
  return out;
}

TEST(AppendStringTest, Escapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string html;   // kEscapeHTML
    std::string plain;  // kPlain
  };
  // The control-character case passes an explicit length, as its first byte is NUL and would
  // otherwise end the string. The invalid-byte input is split into two literals because a hex
  // escape would take the following "b" as another digit. Bad sequences yield one replacement per
  // byte: ED A0 80, the encoded form of U+D800, gives three.
  const Case cases[] = {
      {"html characters", "<a&b>", R"("\u003ca\u0026b\u003e")", R"("<a&b>")"},
      {"quote and backslash", R"(say "hi"\)", R"("say \"hi\"\\")", R"("say \"hi\"\\")"},
      {"short control escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {"other control characters", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")",
       R"("\u0000\u0001\u001f")"},
      {"DEL and slash stay", "\x7f/", "\"\x7f/\"", "\"\x7f/\""},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")",
       R"("a\u2028b\u2029c")"},
      {"non-ASCII stays", "Größe \u20ac \U0001F600", "\"Größe \u20ac \U0001F600\"",
       "\"Größe \u20ac \U0001F600\""},
      {"invalid byte",
       "a\xff"
       "b",
       R"("a\ufffdb")", R"("a\ufffdb")"},
      {"truncated sequence: one per byte", "\xe2\x82", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"encoded surrogate: one per byte", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")",
       R"("\ufffd\ufffd\ufffd")"},
      {"overlong form", "\xc0\xaf", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"empty", "", R"("")", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quoted(c.in, StringMode::kEscapeHTML), c.html);
    EXPECT_EQ(Quoted(c.in, StringMode::kPlain), c.plain);
  }
}

TEST(AppendFloatTest, ShortestForms) {
  struct Case {
    const char* name;
    double value;
    int bits;
    const char* want;
  };
  // The cases sit on both sides of each limit: 1e20 and 1e-6 are plain, 1e21 and 9.99999e-7 are
  // not. 1.2345678901234568e20 has 17 significant digits and a 21-digit integer part, so four
  // zeros are added. The 32-bit rows would show extra digits if they were formatted as doubles.
  const Case cases[] = {
      {"exponent from 1e21", 1e21, 64, "1e+21"},
      {"negative large", -1e21, 64, "-1e+21"},
      {"plain below 1e21", 1e20, 64, "100000000000000000000"},
      {"shortest digits padded, not the exact binary value", 1.2345678901234568e20, 64,
       "123456789012345680000"},
      {"small exponent cleaned up", 1e-7, 64, "1e-7"},
      {"two-digit negative exponent", 1.5e-10, 64, "1.5e-10"},
      {"three-digit exponent", 1e100, 64, "1e+100"},
      {"plain from 1e-6", 1e-6, 64, "0.000001"},
      {"just below 1e-6", 9.99999e-7, 64, "9.99999e-7"},
      {"smallest subnormal", 5e-324, 64, "5e-324"},
      {"largest double", std::numeric_limits<double>::max(), 64, "1.7976931348623157e+308"},
      {"negative zero", -0.0, 64, "-0"},
      {"zero", 0.0, 64, "0"},
      {"tenth", 0.1, 64, "0.1"},
      {"integer", 100, 64, "100"},
      {"fraction", 123.456, 64, "123.456"},
      {"float32 tenth", 0.1F, 32, "0.1"},
      {"float32 exponent", 1e21F, 32, "1e+21"},
      {"float32 small", 1e-7F, 32, "1e-7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_TRUE(AppendFloat(out, c.value, c.bits));
    EXPECT_EQ(out, c.want);
  }
}

TEST(WriterTest, RefusesNonFiniteNumbers) {
  struct Case {
    const char* name;
    double value;
    const char* message;
  };
  const Case cases[] = {
      {"NaN", std::nan(""), "json: unsupported value: NaN"},
      {"+Inf", std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {"-Inf", -std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w;
    // The calls after the bad value must still be accepted, since null took its place and the
    // array goes on. Only ok() and Finish show the failure.
    w.BeginArray().Int(1).Double(c.value).Int(2).EndArray();
    EXPECT_FALSE(w.ok());
    auto r = std::move(w).Finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

TEST(WriterTest, BuildsCompactValues) {
  Writer w(WriteOptions{StringMode::kPlain});
  // The empty object and array inside the list check that commas are right after a nested
  // container closes. The lexeme keeps its trailing zero and plus sign, and the raw value keeps
  // its inner spaces, because neither is reformatted.
  w.BeginObject()
      .Key("s")
      .String("<x>")
      .Key("n")
      .Int(-42)
      .Key("u")
      .Uint(18446744073709551615ULL)
      .Key("d")
      .Double(2.5)
      .Key("list")
      .BeginArray()
      .Bool(true)
      .Bool(false)
      .Null()
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .EndArray()
      .Key("num")
      .Number("-1.50e+3")
      .Key("raw")
      .RawValue(R"({"kept" : 1})")
      .EndObject();
  auto r = std::move(w).Finish();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(*r,
            R"({"s":"<x>","n":-42,"u":18446744073709551615,"d":2.5,"list":[true,false,null,{},[]],)"
            R"("num":-1.50e+3,"raw":{"kept" : 1}})");
}

TEST(WriterTest, RefusesInvalidNumberLexemes) {
  // JSON requires a digit after the point and after the exponent mark, and allows no leading zero,
  // plus sign, hex form, NaN or surrounding space. Each lexeme gets its own writer, as a recorded
  // failure stays with the writer.
  for (const char* lexeme : {"", "01", "1.", "+1", "0x10", "1e", "NaN", " 1"}) {
    SCOPED_TRACE(lexeme);
    Writer w;
    w.Number(lexeme);
    EXPECT_FALSE(std::move(w).Finish().has_value());
  }
}

TEST(WriterTest, CompactValue) {
  const std::string in = " { \"a\" : [ 1 , 2 ],\n\t\"b\" : \"<x> & \u2028 y \\\" z\" } ";
  {
    Writer w;
    w.CompactValue(in);
    EXPECT_EQ(*std::move(w).Finish(), R"({"a":[1,2],"b":"\u003cx\u003e \u0026 \u2028 y \" z"})");
  }
  {
    Writer w(WriteOptions{StringMode::kPlain});
    w.CompactValue(in);
    // Plain mode keeps the separator character as it is and still drops the white space outside
    // strings.
    EXPECT_EQ(*std::move(w).Finish(), "{\"a\":[1,2],\"b\":\"<x> & \u2028 y \\\" z\"}");
  }
  // "1 2" starts with a valid value and is refused only because something follows it; the others
  // hold no complete value.
  for (const char* bad : {"{", "[1,]", "1 2", ""}) {
    SCOPED_TRACE(bad);
    Writer w;
    w.CompactValue(bad);
    EXPECT_FALSE(std::move(w).Finish().has_value());
  }
}

TEST(WriterTest, MisuseIsAProgrammingError) {
  EXPECT_THROW(Writer().BeginArray().Key("a"), errs::Panic);
  EXPECT_THROW(Writer().BeginObject().String("a"), errs::Panic);
  EXPECT_THROW(Writer().BeginObject().EndArray(), errs::Panic);
  // The name "a" still waits for its value, so the object cannot close.
  EXPECT_THROW(Writer().BeginObject().Key("a").EndObject(), errs::Panic);
  // The first number completes the top-level value, which leaves no place for a second.
  EXPECT_THROW(Writer().Int(1).Int(2), errs::Panic);
  // The chained calls return an lvalue reference, and Finish can only be called on an rvalue,
  // hence the move. The temporary in the next line needs none.
  EXPECT_THROW(std::move(Writer().BeginArray()).Finish(), errs::Panic);
  // With nothing written there is no value to return, so this counts as misuse and not as an empty
  // result.
  EXPECT_THROW(Writer().Finish(), errs::Panic);
}

}  // namespace
}  // namespace kalvento::jsonx
