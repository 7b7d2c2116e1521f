/*
 * Checks the reader from outside by comparing what it yields for short texts with written-out
 * results: lexemes and container spans, skipped values, errors with their kind and offset, the
 * depth, size and duplicate-name options, and string decoding. Several tests feed their text
 * through Tokens, which reads to the end and returns either the tokens or the first error. Tests
 * that need single steps drive a Reader themselves.
 */
#include "internal/platform/jsonx/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/jsonx/jsonx_test_support.h"

namespace kalvento::jsonx {
namespace {

using testing::ErrorOf;

// Reads every token, returning "kind:text" per token, or the error.
errs::Result<std::vector<std::string>> Tokens(std::string_view input, ReadOptions options = {}) {
  // The token texts are copied into strings, so the result does not depend on the input staying
  // alive after the call.
  Reader r(input, options);
  std::vector<std::string> out;
  for (;;) {
    KV_ASSIGN_OR_RETURN(const Token t, r.Next());
    // The reader gives kEnd only when nothing but blanks follows, so a successful result rules out
    // trailing data too.
    if (t.kind == TokenKind::kEnd) return out;
    std::string s(t.text);
    // An end token's own text is just the bracket. The span from value_begin gives the whole
    // container, so a wrong start shows up in the comparison.
    if (t.kind == TokenKind::kEndObject || t.kind == TokenKind::kEndArray) {
      s = std::string(input.substr(t.value_begin, t.end - t.value_begin));
    }
    if (t.kind == TokenKind::kKey) s = "key " + s;
    out.push_back(s);
  }
}

TEST(ReaderTest, TokensCarryLexemesAndSpans) {
  // The blanks at both ends and around the first colon must stay out of the lexemes, while those
  // inside a container must be kept in its span. Inner containers are listed before outer ones
  // because they close first.
  const std::string in = R"( {"a" : [1, -2.5e+3, true, false, null], "b":{"c":"x\ny"}} )";
  auto tokens = Tokens(in);
  ASSERT_TRUE(tokens.has_value()) << tokens.error().Message();
  const std::vector<std::string> want = {
      R"({)",
      R"(key "a")",
      "[",
      "1",
      "-2.5e+3",
      "true",
      "false",
      "null",
      "[1, -2.5e+3, true, false, null]",
      R"(key "b")",
      "{",
      R"(key "c")",
      R"("x\ny")",
      R"({"c":"x\ny"})",
      R"({"a" : [1, -2.5e+3, true, false, null], "b":{"c":"x\ny"}})",
  };
  EXPECT_EQ(*tokens, want);
}

TEST(ReaderTest, SkipValueReturnsTheTextUnchanged) {
  const std::string in = R"({"a": [1, {"b" : "\u00e9"}]  , "c":3.10})";
  Reader r(in);
  ASSERT_TRUE(r.Next().has_value());
  ASSERT_TRUE(r.Next().has_value());  // "a"
  // No step is needed for the colon, which is eaten while the value is read. The text keeps its
  // inner blanks and its escape undecoded, and 3.10 below keeps its final zero.
  auto a = r.SkipValue();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, R"([1, {"b" : "\u00e9"}])");
  ASSERT_TRUE(r.Next().has_value());  // "c"
  EXPECT_EQ(*r.SkipValue(), "3.10");
  ASSERT_TRUE(r.Next().has_value());  // "}"
  EXPECT_TRUE(r.Finish().has_value());
  EXPECT_EQ(r.offset(), in.size());
}

TEST(ReaderTest, SyntaxErrors) {
  // offset counts bytes from 0. For input that ends too soon it is in.size(), otherwise the place
  // of the offending byte that text quotes.
  struct Case {
    const char* name;
    std::string in;
    ErrorKind kind;
    std::size_t offset;
    std::string text;
  };
  // Input that goes wrong only after a complete value is kTrailingData: in "01" the number is just
  // "0", so the 1 at offset 1 already follows the top-level value. The same holds for a closing
  // brace too many.
  const Case cases[] = {
      {"empty", "", ErrorKind::kSyntax, 0, "unexpected end of JSON input"},
      {"blanks only", " \n", ErrorKind::kSyntax, 2, "unexpected end of JSON input"},
      {"open object", "{", ErrorKind::kSyntax, 1, "unexpected end of JSON input"},
      {"unterminated string", R"({"a)", ErrorKind::kSyntax, 3, "unexpected end of JSON input"},
      {"missing value", R"({"a":})", ErrorKind::kSyntax, 5,
       "invalid character '}' looking for beginning of value"},
      {"trailing comma", "[1,]", ErrorKind::kSyntax, 3,
       "invalid character ']' looking for beginning of value"},
      {"missing comma", "[1 2]", ErrorKind::kSyntax, 3,
       "invalid character '2' after array element"},
      {"missing colon", R"({"a" 1})", ErrorKind::kSyntax, 5,
       "invalid character '1' after object key"},
      {"missing member comma", R"({"a":1 "b":2})", ErrorKind::kSyntax, 7,
       "invalid character '\"' after object key:value pair"},
      {"name not a string", "{1:2}", ErrorKind::kSyntax, 1,
       "invalid character '1' looking for beginning of object key string"},
      {"single quotes", "'a'", ErrorKind::kSyntax, 0,
       "invalid character '\\'' looking for beginning of value"},
      // A byte outside printable ASCII is named by its escape.
      {"control byte", "\x01", ErrorKind::kSyntax, 0,
       "invalid character '\\x01' looking for beginning of value"},
      {"vertical tab", "[\v]", ErrorKind::kSyntax, 1,
       "invalid character '\\v' looking for beginning of value"},
      {"backslash", "\\", ErrorKind::kSyntax, 0,
       "invalid character '\\\\' looking for beginning of value"},
      {"byte above ASCII", "\xe9", ErrorKind::kSyntax, 0,
       "invalid character '\\u00e9' looking for beginning of value"},
      {"leading zero", "01", ErrorKind::kTrailingData, 1,
       "invalid character '1' after top-level value"},
      {"lone minus", "-", ErrorKind::kSyntax, 1, "unexpected end of JSON input"},
      {"minus letter", "-x", ErrorKind::kSyntax, 1, "invalid character 'x' in numeric literal"},
      {"bare point", "1.x", ErrorKind::kSyntax, 2,
       "invalid character 'x' after decimal point in numeric literal"},
      {"bare exponent", "1e+]", ErrorKind::kSyntax, 3,
       "invalid character ']' in exponent of numeric literal"},
      {"cut literal", "tru", ErrorKind::kSyntax, 3, "unexpected end of JSON input"},
      {"wrong literal", "nul1", ErrorKind::kSyntax, 3,
       "invalid character '1' in literal null (expecting 'l')"},
      {"control character in string", "\"a\nb\"", ErrorKind::kSyntax, 2,
       "invalid character '\\n' in string literal"},
      {"unknown escape", R"("\x")", ErrorKind::kSyntax, 2,
       "invalid character 'x' in string escape code"},
      {"short unicode escape", R"("\u12g4")", ErrorKind::kSyntax, 5,
       "invalid character 'g' in \\u hexadecimal character escape"},
      {"extra closing brace", R"({"a":1}})", ErrorKind::kTrailingData, 7,
       "invalid character '}' after top-level value"},
      {"second value", R"({"a":1} {"b":2})", ErrorKind::kTrailingData, 8,
       "invalid character '{' after top-level value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Tokens(c.in);
    ASSERT_FALSE(r.has_value());
    const DecodeError& e = ErrorOf(r.error());
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.offset(), c.offset);
    EXPECT_EQ(e.Message(), c.text);
  }
}

TEST(ReaderTest, ErrorsAreSticky) {
  // The first two calls give "[" and "1". The third eats the comma and fails on "}", which starts
  // no value.
  Reader r("[1,}");
  ASSERT_TRUE(r.Next().has_value());
  ASSERT_TRUE(r.Next().has_value());
  auto first = r.Next();
  ASSERT_FALSE(first.has_value());
  // Peek as the second call shows that both ways in share the stored error.
  auto again = r.Peek();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(first.error(), again.error());
}

TEST(ReaderTest, DepthLimit) {
  ReadOptions two;
  two.max_depth = 2;
  // The limit is on containers open at once, not on their number: the three inner ones here are
  // opened in turn and never go past depth 2.
  EXPECT_TRUE(Tokens("[[1],{\"a\":1},[]]", two).has_value());
  auto r = Tokens("[{\"a\":[1]}]", two);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(ErrorOf(r.error()).kind(), ErrorKind::kTooDeep);
  // The third open container is the "[" after the member name and colon, at offset 6.
  EXPECT_EQ(ErrorOf(r.error()).offset(), 6U);

  // The default allows 10000 levels, as other decoders do, and no more.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(Tokens(deep).has_value());
  const std::string deeper = std::string(10001, '[') + std::string(10001, ']');
  auto too = Tokens(deeper);
  ASSERT_FALSE(too.has_value());
  EXPECT_EQ(ErrorOf(too.error()).kind(), ErrorKind::kTooDeep);
}

TEST(ReaderTest, SizeLimit) {
  ReadOptions five;
  five.max_bytes = 5;
  // Exactly five bytes still pass. The blank in the next input makes six, since the limit counts
  // raw bytes.
  EXPECT_TRUE(Tokens("[1,2]", five).has_value());
  auto r = Tokens("[1, 2]", five);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(ErrorOf(r.error()).kind(), ErrorKind::kTooLarge);
}

TEST(ReaderTest, DuplicateMembers) {
  // member and offset describe the second of the two names, offset being its opening quote; they
  // go unused when refused is false.
  struct Case {
    const char* name;
    std::string in;
    Duplicates mode;
    bool refused;
    std::string member;
    std::size_t offset;
  };
  // "ID" is reported as it was written, not lower-cased. Offsets are in bytes: "Ä" takes two in
  // UTF-8, so the second name in that row begins at 8. The sibling row shows that each object has
  // its own set of names.
  const Case cases[] = {
      {"allowed by default", R"({"a":1,"a":2})", Duplicates::kAllow, false, "", 0},
      {"repeat", R"({"a":1,"a":2})", Duplicates::kRefuse, true, "a", 7},
      {"repeat through an escape", R"({"a":1,"\u0061":2})", Duplicates::kRefuse, true, "a", 7},
      {"case differs, exact", R"({"id":1,"ID":2})", Duplicates::kRefuse, false, "", 0},
      {"case differs, ignoring case", R"({"id":1,"ID":2})", Duplicates::kRefuseIgnoringCase, true,
       "ID", 8},
      {"non-ASCII case", R"({"Ä":1,"ä":2})", Duplicates::kRefuseIgnoringCase, true, "ä", 8},
      {"same name in sibling objects", R"({"a":{"x":1},"b":{"x":2},"c":[{"x":1},{"x":2}]})",
       Duplicates::kRefuse, false, "", 0},
      {"nested repeat", R"([{"x":{"y":1,"y":2}}])", Duplicates::kRefuse, true, "y", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadOptions o;
    o.duplicates = c.mode;
    auto r = Tokens(c.in, o);
    ASSERT_EQ(!r.has_value(), c.refused);
    if (!c.refused) continue;
    const DecodeError& e = ErrorOf(r.error());
    EXPECT_EQ(e.kind(), ErrorKind::kDuplicate);
    EXPECT_EQ(e.member(), c.member);
    EXPECT_EQ(e.offset(), c.offset);
  }
}

TEST(ReaderTest, StringsAndSurrogates) {
  struct Case {
    const char* name;
    std::string in;  // a JSON string literal
    std::string lenient;
    bool strict_refuses;  // with both reject options
  };
  const Case cases[] = {
      {"plain", R"("abc")", "abc", false},
      {"short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t", false},
      {"BMP escape", R"("\u00e9\u20AC")", "é€", false},
      {"surrogate pair", R"("\ud83d\ude00")", "\U0001F600", false},
      {"raw non-ASCII", "\"Größe\"", "Größe", false},
      {"lone high surrogate", R"("a\ud800b")", "a\uFFFDb", true},
      {"lone low surrogate", R"("\udc00")", "\uFFFD", true},
      {"high surrogate then other escape", R"("\ud800\u0041")", "\uFFFDA", true},
      {"two high surrogates", R"("\ud800\ud800\udc00")", "\uFFFD\U00010000", true},
      {"invalid byte",
       "\"a\xff"
       "b\"",
       "a\uFFFDb", true},
      {"encoded surrogate", "\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader lenient(c.in);
    auto t = lenient.Next();
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    EXPECT_EQ(lenient.String(*t), c.lenient);
    // String takes a short way for verbatim tokens while Unquote goes through the decoding loop;
    // both must agree.
    EXPECT_EQ(Unquote(t->text), c.lenient);

    ReadOptions o;
    o.reject_invalid_utf8 = true;
    // Both options report kInvalidUTF8, so one strict reader serves for bad bytes and lone
    // surrogates alike.
    o.reject_lone_surrogates = true;
    Reader strict(c.in, o);
    auto s = strict.Next();
    ASSERT_EQ(!s.has_value(), c.strict_refuses);
    if (c.strict_refuses) {
      EXPECT_EQ(ErrorOf(s.error()).kind(), ErrorKind::kInvalidUTF8);
    }
  }
}

TEST(ReaderTest, Helpers) {
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \t\r\n"));
  EXPECT_FALSE(IsBlank(" \v"));
  EXPECT_FALSE(IsBlank("\u00a0"));
  // The lexeme is never converted to a value, so thirty digits are as good as one.
  for (const char* n :
       {"0", "-0", "1.5", "1e5", "1E+5", "-0.0e-0", "123456789012345678901234567890"}) {
    EXPECT_TRUE(IsNumber(n)) << n;
  }
  // "01", "0x1" and "1 " have a number at the front and fail because the scan stops before the
  // end; the others fail in the scan itself.
  for (const char* n : {"", "-", "01", "1.", ".5", "+1", "1e", "0x1", "1 ", "Infinity"}) {
    EXPECT_FALSE(IsNumber(n)) << n;
  }
}

}  // namespace
}  // namespace kalvento::jsonx
