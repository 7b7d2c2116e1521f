/*
 * Pins the exact text the formatting functions print and the errors FormatWrapping records. Most
 * tests put finished results next to the expected text in a table and compare row by row. A format
 * that fits its arguments goes through Sprintf, so building the test already runs the compile-time
 * check on it; a mismatched one goes through SprintfRuntime, which reports the fault in its
 * output.
 */
#include "internal/platform/format/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvento::format {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using namespace std::string_literals;

// An error value as the error package shapes it: present or absent, with a
// message.
struct TestError {
  std::string text;
  bool present = true;
  std::string Message() const { return text; }
  explicit operator bool() const { return present; }
};

// %T prints kTypeName where a type has one; a plain TestError prints as errs::Error. The base
// class is why TypedError{{"x"}} needs double braces.
struct TypedError : TestError {
  static constexpr std::string_view kTypeName = "apperr::Error";
};

// String() without Message() makes this a Stringer, so the text verbs print it and %w does not.
struct TenantID {
  static constexpr std::string_view kTypeName = "tenant::ID";
  std::string String() const { return "acme"; }
};

struct Case {
  const char* name;
  std::string got;
  std::string want;
};

// EXPECT_EQ lets the remaining cases run after a mismatch, and the trace adds the case's name to
// the failure.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// A precision sets the least number of digits and turns zero padding off: %06.3d of 7 is 007 after
// three spaces. Precision 0 leaves the number 0 without digits, so %3.d prints its width alone.
// Zeros under # do not count the prefix: %#08x of 255 has eight digits after 0x. Negating the
// minimum of int64_t would overflow, so its magnitude needs an unsigned type.
TEST(SprintfTest, Integers) {
  Check({
      {"decimal", Sprintf("%d|%v", -12345, 7u), "-12345|7"},
      {"plus and space", Sprintf("%+d|%+d|% d", 5, -5, 5), "+5|-5| 5"},
      {"zero pad keeps sign first", Sprintf("%05d|%+05d", -42, 42), "-0042|+0042"},
      {"left align ignores zero", Sprintf("%-05d|", 42), "42   |"},
      {"precision", Sprintf("%.3d|%6.3d|%06.3d", 7, 7, 7), "007|   007|   007"},
      {"precision 0 of zero", Sprintf("%.0d|%3.d|", 0, 0), "|   |"},
      {"hex", Sprintf("%x|%X|%x", 255, 255, -255), "ff|FF|-ff"},
      {"hex prefix", Sprintf("%#x|%#X|%#08x", 9, 255, 255), "0x9|0XFF|0x000000ff"},
      {"octal", Sprintf("%o|%04o|%#o|%O", 8, 0644, 8, -8), "10|0644|010|-0o10"},
      {"binary", Sprintf("%b|%#b", 5, -6), "101|-0b110"},
      {"extremes",
       Sprintf("%d|%x|%d", std::numeric_limits<std::int64_t>::min(),
               std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()),
       "-9223372036854775808|-8000000000000000|18446744073709551615"},
      {"byte is a number", Sprintf("%v|%c|%T", 'a', 'a', 'a'), "97|a|char"},
      {"character", Sprintf("%c|%c|%3c", 0x4E16, -1, 0x2318), "世|\uFFFD|  ⌘"},
      {"quoted character", Sprintf("%q|%q|%q|%+q", 'x' + 0, 0x2028, '\'' + 0, 0xE4),
       "'x'|'\\u2028'|'\\''|'\\u00e4'"},
      {"unicode", Sprintf("%U|%U|%#U|%#U", 0x41, 0x1F600, 0x41, 10),
       "U+0041|U+1F600|U+0041 'A'|U+000A"},
      {"go syntax of unsigned", Sprintf("%#v|%#v", 255u, -1), "0xff|-1"},
      {"plus is not a sign under %v", Sprintf("%+v", 5), "5"},
  });
}

// Width and precision count characters, not bytes: äö has four bytes and still gets four spaces
// under %6s. Quotes count towards the width, so %08q of abc adds three zeros. %#q falls back to
// double quotes for a text that holds a backquote.
TEST(SprintfTest, Texts) {
  Check({
      {"width counts characters", Sprintf("%-6s|%6s|%3s", "ab", "äö", "long"),
       "ab    |    äö|long"},
      {"precision truncates characters", Sprintf("%.2s|%.5s", "äöü", "ab"), "äö|ab"},
      {"zero pad", Sprintf("%05s|%08q", "abc", "abc"), "00abc|000\"abc\""},
      {"hex of bytes", Sprintf("%x|%X|% x|%#x|%# x", "hi\xff", "hi", "hi", "hi", "hi"),
       "6869ff|6869|68 69|0x6869|0x68 0x69"},
      {"quote", Sprintf("%q|%+q|%#q|%#q", "a\"b", "Grüße", "a\\b", "a`b"),
       "\"a\\\"b\"|\"Gr\\u00fc\\u00dfe\"|`a\\b`|\"a`b\""},
      {"backquote refused for control characters", Sprintf("%#q", "a\nb"), "\"a\\nb\""},
      {"bool", Sprintf("%t|%v|%6t", true, false, true), "true|false|  true"},
      {"type names",
       Sprintf("%T %T %T %T %T %T %T %T %T %T %T", 1, 1.5, 1.5f, "s", true, seconds(1), TenantID{},
               std::int64_t{1}, std::uint8_t{1}, 1u, 'c'),
       "int double float string bool nanoseconds tenant::ID int64_t uint8_t unsigned char"},
      {"stringer", Sprintf("%s|%q|%v", TenantID{}, TenantID{}, TenantID{}), "acme|\"acme\"|acme"},
      {"percent", Sprintf("100%%|%5%"), "100%|%"},
  });
}

// 0.5, 2.5 and 0.25 are exact in binary, so their ties are real and go to the even digit: 0, 2 and
// 0.2. Infinity is padded with spaces even under %05f. 0.1f prints as the shortest text that gives
// the same float, not with the digits of its value as a double.
TEST(SprintfTest, Floats) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  Check({
      {"fixed", Sprintf("%.2f|%.0f|%f|%6.2f", 3.14159, 2.5, 1.0, 3.14159),
       "3.14|2|1.000000|  3.14"},
      {"fixed rounds half to even on exact ties",
       Sprintf("%.0f %.0f %.0f %.1f", 0.5, 1.5, 3.5, 0.25), "0 2 4 0.2"},
      {"exponent", Sprintf("%e|%.2E|%e", 1234.5678, 0.000123, 0.0),
       "1.234568e+03|1.23E-04|0.000000e+00"},
      {"general", Sprintf("%g|%g|%.3g|%G", 100000.0, 1e6, 1234567.0, 1e-7),
       "100000|1e+06|1.23e+06|1E-07"},
      {"sign and zero padding", Sprintf("%+.1f|%08.3f|%-8.2f|% .1f", 2.0, -3.14159, 1.5, 2.0),
       "+2.0|-003.142|1.50    | 2.0"},
      {"alternate form", Sprintf("%#.0f|%#g|%#.3x", 3.0, 1.5, 1.0), "3.|1.50000|0x1.000p+00"},
      {"binary and hex", Sprintf("%b|%x", 1.0, 3.0), "4503599627370496p-52|0x1.8p+01"},
      {"float32 shortest", Sprintf("%v|%v", 0.1f, 16777216.0f), "0.1|1.6777216e+07"},
      {"nan and infinities", Sprintf("%v|%v|%v|%+v|%05f|%+f", nan, inf, -inf, nan, inf, nan),
       "NaN|+Inf|-Inf|NaN| +Inf|+NaN"},
  });
}

// The exponent decides the form: from 6 up and below -4 the value is written with e. 123456 and
// 0.0001 stay plain, 1234567 and 0.00001 do not.
TEST(FloatStringTest, ShortestWithGoExponentThreshold) {
  struct FloatCase {
    const char* name;
    double value;
    std::string want;
  };
  const FloatCase cases[] = {
      {"large", 1e21, "1e+21"},
      {"small", 1e-7, "1e-07"},
      {"tenth", 0.1, "0.1"},
      {"five digits", 100000, "100000"},
      {"exponent six", 1e6, "1e+06"},
      {"six digits", 123456, "123456"},
      {"seven digits", 1234567, "1.234567e+06"},
      {"exponent -4", 0.0001, "0.0001"},
      {"exponent -5", 0.00001, "1e-05"},
      {"negative zero", std::copysign(0.0, -1), "-0"},
      {"max", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {"denormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
      {"nan", std::nan(""), "NaN"},
      {"infinity", std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FloatString(c.value), c.want);
    EXPECT_EQ(Sprintf("%v", c.value), c.want);
  }
}

// A star takes its argument before the verb does, and a negative width aligns left. After an index
// the count goes on from there: %[2]d %[1]d %d of 1 and 2 ends with argument 2. A bad star
// argument is still consumed, but a bad index consumes nothing, so the %d after %[3]d prints
// argument 1.
TEST(SprintfTest, WidthAndPrecisionFromArguments) {
  Check({
      {"star width and precision", Sprintf("%*d|%-*d|%.*f", 5, 42, 4, 7, 2, 3.14159),
       "   42|7   |3.14"},
      {"negative width aligns left", Sprintf("%*d|", -5, 42), "42   |"},
      {"bad width", SprintfRuntime("%*d", "x", 42), "%!(BADWIDTH)42"},
      {"bad precision", SprintfRuntime("%.*d", "x", 42), "%!(BADPREC)42"},
      {"argument index", Sprintf("%[2]d %[1]d %d", 1, 2), "2 1 2"},
      {"bad index", SprintfRuntime("%[3]d %d", 1, 2), "%!d(BADINDEX) 1"},
  });
}

// Formats the build refuses for Sprintf, printed by the run-time form.
TEST(SprintfTest, ArgumentErrors) {
  // Flags still shape the value in a wrong-verb report, as in the four spaces before 3, but not an
  // extra argument: 12345 after %010.2 is neither padded nor cut. A width too large to accept
  // swallows the rest of the format, so the d of %99999999d is not printed.
  Check({
      {"wrong type", SprintfRuntime("%d", "hi"), "%!d(string=hi)"},
      {"wrong type keeps flags for the value", SprintfRuntime("%5t", 3), "%!t(int=    3)"},
      {"bad verb", SprintfRuntime("%z", 5), "%!z(int=5)"},
      {"float verb on int", SprintfRuntime("%f", 1), "%!f(int=1)"},
      {"missing", SprintfRuntime("%s %d", "a"), "a %!d(MISSING)"},
      {"extra", SprintfRuntime("x", 1, "a"), "x%!(EXTRA int=1, string=a)"},
      {"extra without flags", SprintfRuntime("%010.2", "12345"),
       "%!(NOVERB)%!(EXTRA string=12345)"},
      {"no verb", SprintfRuntime("%s %", "a"), "a %!(NOVERB)"},
      {"no verb after a bare point", SprintfRuntime("%5.", 3), "%!(NOVERB)%!(EXTRA int=3)"},
      {"huge width", SprintfRuntime("%99999999d", 1), "%!(NOVERB)%!(EXTRA int=1)"},
      {"non-ASCII verb", SprintfRuntime("%☠", 1), "%!☠(int=1)"},
      {"null pointer", SprintfRuntime("%v|%d|%T", nullptr, nullptr, nullptr),
       "<null>|%!d(<null>)|nullptr_t"},
      {"bad verb of a duration shows nanoseconds", SprintfRuntime("%t", seconds(1)),
       "%!t(nanoseconds=1000000000)"},
  });
}

TEST(SprintfTest, ErrorsDurationsAndLists) {
  const TestError boom{"boom"};
  const TestError absent{"", false};
  Check({
      {"error message", Sprintf("%v|%s|%q|%x", boom, boom, boom, boom),
       "boom|boom|\"boom\"|626f6f6d"},
      {"error with non-text verb", SprintfRuntime("%d", boom), "%!d(errs::Error=boom)"},
      {"typed error name", Sprintf("%T", TypedError{{"x"}}), "apperr::Error"},
      {"absent error", SprintfRuntime("%v|%T|%s|%d", absent, absent, absent, absent),
       "<none>|errs::Error|%!s(<none>)|%!d(<none>)"},
      {"extra absent error", SprintfRuntime("x", absent), "x%!(EXTRA <none>)"},
      {"duration",
       Sprintf("%v|%s|%d|%q", minutes(15), milliseconds(250), microseconds(3), seconds(90)),
       "15m0s|250ms|3000|\"1m30s\""},
      {"list of numbers",
       Sprintf("%v|%d|%x|%3d", std::vector<int>{400, 422}, std::vector<int>{},
               std::vector<int>{255, 16}, std::vector<int>{1, 2}),
       "[400 422]|[]|[ff 10]|[  1   2]"},
      {"list of texts",
       Sprintf("%v|%q", std::vector<std::string>{"a", "b c"}, std::vector<std::string>{"a", "b"}),
       "[a b c]|[\"a\" \"b\"]"},
      {"list elements report their own bad verb", SprintfRuntime("%t", std::vector<int>{1}),
       "[%!t(int=1)]"},
      {"list of durations and errors",
       Sprintf("%v|%v", std::vector<seconds>{seconds(1), minutes(2)},
               std::vector<TestError>{boom, absent}),
       "[1s 2m0s]|[boom <none>]"},
      {"list type and go syntax",
       Sprintf("%T|%#v", std::vector<std::string>{}, std::vector<std::string>{"a"}),
       "vector<string>|vector<string>{\"a\"}"},
      {"byte list as text",
       Sprintf("%s|%x|%v", std::vector<char>{'h', 'i'}, std::vector<char>{'h', 'i'},
               std::vector<char>{'h', 'i'}),
       "hi|6869|[104 105]"},
  });
}

TEST(FormatWrappingTest, RecordsErrorsConsumedByW) {
  const TestError first{"first"};
  const TestError second{"second"};
  const TestError absent{"", false};
  const Arg args[] = {Arg(first), Arg(7), Arg(second), Arg("x"), Arg(absent)};

  Formatted out = FormatWrapping("%w: %d %w %v", std::span<const Arg>(args, 4));
  EXPECT_EQ(out.text, "first: 7 second x");
  // Entries are argument positions, not verb numbers: first is 0 and second is 2, with the 7
  // between them.
  EXPECT_EQ(out.wrapped, (std::vector<std::size_t>{0, 2}));

  // Order of the verbs, repeats through indexes included.
  out = FormatWrapping("%[3]w %[1]w %[3]w", std::span<const Arg>(args, 3));
  EXPECT_EQ(out.text, "second first second");
  EXPECT_EQ(out.wrapped, (std::vector<std::size_t>{2, 0, 2}));

  // A value that is no error is reported in the text and not recorded.
  out = FormatWrapping("%w %w", std::span<const Arg>(args + 1, 3));
  EXPECT_EQ(out.text, "%!w(int=7) second%!(EXTRA string=x)");
  // Positions count from the start of the span: second is 2 in args but 1 here.
  EXPECT_EQ(out.wrapped, (std::vector<std::size_t>{1}));

  // An absent error is recorded: it stands in its position as a missing cause.
  out = FormatWrapping("%w", std::span<const Arg>(args + 4, 1));
  EXPECT_EQ(out.text, "%!w(<none>)");
  EXPECT_EQ(out.wrapped, (std::vector<std::size_t>{0}));

  EXPECT_TRUE(FormatWrapping("%v %s", std::span<const Arg>(args, 2)).wrapped.empty());
}

TEST(ArgTest, CopyViewsItsOwnText) {
  // The temporary error dies with this statement, so the Arg must hold the message itself. The
  // length puts the text outside the string object, and the optional lets the original be
  // destroyed early.
  std::optional<Arg> original(TestError{"a message longer than the small-string buffer"});
  const Arg copy = *original;
  // Equal pointers would mean that the copy still views the original's text, which goes with
  // reset().
  EXPECT_NE(copy.string_value().data(), original->string_value().data());
  original.reset();
  EXPECT_EQ(copy.string_value(), "a message longer than the small-string buffer");
}

// Bytes that do not decode are escaped one by one: \xed\xa0\x80 encodes a surrogate, which is no
// valid character, and gives three \x escapes. A real U+FFFD stays a character and so differs from
// a decoding failure. The s suffix keeps the leading zero byte of the control-character case.
TEST(QuoteTest, EscapesLikeGo) {
  struct QuoteCase {
    const char* name;
    std::string text;
    std::string quoted;
    std::string ascii;
  };
  const QuoteCase cases[] = {
      {"plain", "abc", "\"abc\"", "\"abc\""},
      {"named escapes", "\a\b\f\n\r\t\v\\\"", R"("\a\b\f\n\r\t\v\\\"")", R"("\a\b\f\n\r\t\v\\\"")"},
      {"other controls as \\x", "\x00\x1f\x7f"s, R"("\x00\x1f\x7f")", R"("\x00\x1f\x7f")"},
      {"umlauts", "Grüße", "\"Grüße\"", R"("Gr\u00fc\u00dfe")"},
      {"non-printable characters", "\u2028\u00a0\u00ad\U000E0001",
       R"("\u2028\u00a0\u00ad\U000e0001")", R"("\u2028\u00a0\u00ad\U000e0001")"},
      {"astral printable", "\U0001F600", "\"\U0001F600\"", R"("\U0001f600")"},
      {"invalid bytes one by one", "a\xff\xc3 \xed\xa0\x80", R"("a\xff\xc3 \xed\xa0\x80")",
       R"("a\xff\xc3 \xed\xa0\x80")"},
      {"replacement character itself", "\uFFFD", "\"\uFFFD\"", R"("\ufffd")"},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.text), c.quoted);
    EXPECT_EQ(QuoteASCII(c.text), c.ascii);
  }
}

// Zero units after the first are kept, as in 1h0m0s, while zeros at the end of a fraction are cut:
// 1100000 ns is 1.1ms. The smallest value has a magnitude one larger than int64_t can hold, hence
// 808 at its end where the largest has 807.
TEST(DurationStringTest, UnitsLikeGo) {
  struct DurationCase {
    nanoseconds value;
    std::string want;
  };
  const DurationCase cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(1500), "1.5\u00b5s"},
      {microseconds(1), "1\u00b5s"},
      {milliseconds(250), "250ms"},
      {nanoseconds(1100000), "1.1ms"},
      {milliseconds(1500), "1.5s"},
      {minutes(15), "15m0s"},
      {hours(1), "1h0m0s"},
      {hours(2) + minutes(3) + seconds(4) + milliseconds(5), "2h3m4.005s"},
      {nanoseconds(-3), "-3ns"},
      {nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(DurationString(c.value), c.want);
  }
}

}  // namespace
}  // namespace kalvento::format
